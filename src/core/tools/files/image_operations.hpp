#pragma once
// The image tools over libvips: convert, resize, crop and compress. An image
// is checked against the pixel cap from its header before any pixel is
// decoded; only its first page is read. Blocking: run in the document worker only.

#include "core/foundation/json.hpp"
#include "core/gateway/tools/tool_executor.hpp"
#include "core/tools/files/file_limits.hpp"
#include "core/tools/files/input_file.hpp"

#include <string>

namespace zornes::tools {

/// A decoded image, in 8-bit sRGB, with or without alpha.
struct DecodedImage {
    int width = 0;
    int height = 0;
    /// 3 (RGB) or 4 (RGBA) bytes per pixel, rows without padding.
    int bands = 0;
    std::vector<uint8_t> pixels;
    /// Whether the bytes were a JPEG (whatever the file's name or type claimed).
    bool jpeg = false;
};

/// Loads libvips once; later calls do nothing. Throws when it cannot start.
void ensureImageEngine();

gateway::ToolBinary convertImage(const InputFile& file, const std::string& targetFormat, double quality,
                                 const FileLimits& limits);
gateway::ToolBinary resizeImage(const InputFile& file, int width, std::optional<int> height, bool keepAspect,
                                const FileLimits& limits);
gateway::ToolBinary cropImage(const InputFile& file, int x, int y, int width, int height, const FileLimits& limits);
gateway::ToolBinary compressImage(const InputFile& file, std::optional<double> targetSizeKB, double maxQuality,
                                  const FileLimits& limits);

/// The image's pixels; throws when it does not decode or is over the cap. With `pixelsLeft` (what the
/// call may still decode), the image is refused past it and its pixels are taken from it.
DecodedImage decodeImage(const InputFile& file, const FileLimits& limits, int64_t* pixelsLeft = nullptr);

} // namespace zornes::tools
