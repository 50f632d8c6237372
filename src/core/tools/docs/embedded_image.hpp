#pragma once
// Pictures that arrive inside a tool's arguments: a `data:` URL with Base64
// content, or plain Base64. No other source is read, so a model-written
// address can never make the writers open a local file or reach a host.
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::tools {

struct EmbeddedImage {
    std::vector<uint8_t> bytes;
    /// "image/png", "image/jpeg" or "image/gif", from the bytes themselves.
    std::string mimeType;
    /// "png", "jpeg" or "gif".
    std::string extension;
};

/// The PNG, JPEG or GIF picture carried by `src`; nothing for any other source or content.
std::optional<EmbeddedImage> decodeEmbeddedImage(std::string_view src);

/// `src` as an `img` source: a Base64 picture becomes a data URL, anything else is kept.
std::string imageSourceForHtml(const std::string& src);

} // namespace zornes::tools
