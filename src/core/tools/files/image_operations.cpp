/*
 * Decodes an attached image with libvips into 8-bit sRGB, transforms it and encodes the result for
 * the tool's answer. The tools and decodeImage start with load, which starts the engine and
 * applies the pixel limits to the header; apply then chains the libvips steps, and encode or
 * decodeImage turns the result into bytes. libvips computes pixels on demand, so those last steps
 * do much of the work, and a damaged file may only be reported there. The input's bytes must
 * therefore stay alive until then.
 */
#include "core/tools/files/image_operations.hpp"

#include "core/foundation/result.hpp"
#include "core/tools/files/file_names.hpp"
#include "core/tools/files/processed_file.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace zornes::tools {

namespace {

// ---- libvips handles ---------------------------------------------------------

/// Owns one reference to a libvips image.
class Image {
public:
    Image() = default;
    // Takes over the caller's reference without adding one; code that shares a pointer must add
    // its own, as encode does.
    explicit Image(VipsImage* image) : m_image(image) {}
    Image(Image&& other) noexcept : m_image(std::exchange(other.m_image, nullptr)) {}
    // The old image ends up in `other` and is released when that is destroyed.
    Image& operator=(Image&& other) noexcept
    {
        std::swap(m_image, other.m_image);
        return *this;
    }
    ~Image()
    {
        if (m_image)
            g_object_unref(m_image);
    }

    VipsImage* get() const { return m_image; }
    // The slot is overwritten without releasing what it held, so pass it to libvips only on an
    // empty handle, as apply does.
    VipsImage** out() { return &m_image; }

private:
    VipsImage* m_image = nullptr;
};

// The first line of libvips' error text, which gathers messages until it is cleared; left
// uncleared, this failure would show up again in the next one. For example "a: b\nc: d\n" gives
// "a: b".
std::string takeVipsError()
{
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    size_t newline = text.find('\n');
    return newline == std::string::npos ? text : text.substr(0, newline);
}

[[noreturn]] void fail(const std::string& what)
{
    std::string detail = takeVipsError();
    throw CoreError("image_failed", detail.empty() ? what : what + ": " + detail);
}

/// Replaces `image` by the result of `step` (a libvips operation writing its output).
template <class Step>
void apply(Image& image, const std::string& what, Step step)
{
    // The output goes into a handle of its own, so a failing step leaves `image` as it was. After
    // the move `next` holds the previous image and releases it; libvips keeps its own references
    // to the inputs it still needs.
    Image next;
    if (step(image.get(), next.out()) != 0)
        fail(what);
    image = std::move(next);
}

// Used on sizes read from a header and on sizes asked for by the caller. The parameters are 64
// bits wide so that the product of two int sizes cannot overflow before it is compared.
void checkPixels(int64_t width, int64_t height, const std::string& name, const FileLimits& limits)
{
    if (width <= 0 || height <= 0)
        throw CoreError("bad_input", "The image size " + std::to_string(width) + " × " + std::to_string(height) +
                                         " of \"" + name + "\" is not a positive size.");
    if (width * height > limits.maxImagePixels)
        throw CoreError("image_too_large", "The image \"" + name + "\" would be " + std::to_string(width) + " × " +
                                               std::to_string(height) + " pixels; images over " +
                                               std::to_string(limits.maxImagePixels) + " pixels are refused.");
}

/// The first page of the file in 8-bit sRGB (alpha kept), after the header was checked against the cap.
/// `file` must outlive the image: libvips reads the bytes in place.
Image load(const InputFile& file, const FileLimits& limits, int64_t* pixelsLeft = nullptr)
{
    ensureImageEngine();
    if (file.data.empty())
        throw CoreError("bad_input", "The image \"" + file.name + "\" is empty.");
    // Only the header is read here. Random access lets later steps read the pixels out of order
    // and more than once, and the fail_on setting turns damaged or cut-off data into an error
    // instead of a partly filled picture.
    Image image(vips_image_new_from_buffer(file.data.data(), file.data.size(), "", "access", VIPS_ACCESS_RANDOM,
                                           "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
    if (!image.get())
        fail("The image \"" + file.name + "\" could not be decoded");
    checkPixels(vips_image_get_width(image.get()), vips_image_get_height(image.get()), file.name, limits);
    // The budget is shared by the images of one call and compared before it is reduced, so it
    // cannot go below zero. With 100 pixels left, a 10 × 8 image leaves 20, and a 5 × 5 image
    // after it is refused.
    if (pixelsLeft) {
        const int64_t pixels = int64_t{vips_image_get_width(image.get())} * vips_image_get_height(image.get());
        if (pixels > *pixelsLeft)
            throw CoreError("image_too_large", "The images of one call may hold " +
                                                   std::to_string(limits.maxCallPixels) + " pixels in all; \"" +
                                                   file.name + "\" goes past that, so the call is refused.");
        *pixelsLeft -= pixels;
    }
    if (vips_image_get_bands(image.get()) > 4)
        throw CoreError("bad_input", "The image \"" + file.name + "\" has more than four channels.");
    // The colour conversion comes before the cast because it scales 16-bit samples down to 8 bits;
    // casting first would clip them at 255.
    apply(image, "The image \"" + file.name + "\" could not be read",
          [](VipsImage* in, VipsImage** out) { return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr); });
    apply(image, "The image \"" + file.name + "\" could not be read",
          [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
    return image;
}

enum class Format { Png, Jpeg, Webp };

/// The encoder for a media type; types without one are written as PNG.
Format formatOfMime(const std::string& mime)
{
    // Compared exactly, so a type in capitals or with parameters falls through to PNG.
    if (mime == "image/jpeg" || mime == "image/jpg")
        return Format::Jpeg;
    if (mime == "image/webp")
        return Format::Webp;
    return Format::Png;
}

std::string mimeOf(Format format)
{
    return format == Format::Jpeg ? "image/jpeg" : format == Format::Webp ? "image/webp" : "image/png";
}

std::vector<uint8_t> encode(const Image& source, Format format, double quality)
{
    // The handle adds no reference itself, so one is added to balance its destructor. Flattening
    // then replaces only this local handle and the caller can encode `source` again.
    Image image(source.get());
    g_object_ref(image.get());
    // Quality comes as a fraction: 0.92 becomes 92, 0 is raised to 1 and 1.5 is cut to 100.
    const int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
    // JPEG cannot hold alpha, so transparent pixels are blended onto black, the default background
    // of libvips.
    if (format == Format::Jpeg && vips_image_hasalpha(image.get()))
        apply(image, "The image could not be flattened",
              [](VipsImage* in, VipsImage** out) { return vips_flatten(in, out, nullptr); });
    void* buffer = nullptr;
    size_t length = 0;
    int rc = 0;
    // Saving pulls the pixels through the whole chain, so an error from decoding can surface here
    // as an encoding failure. PNG is lossless and takes no quality.
    switch (format) {
    case Format::Jpeg:
        rc = vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", q, nullptr);
        break;
    case Format::Webp:
        rc = vips_webpsave_buffer(image.get(), &buffer, &length, "Q", q, nullptr);
        break;
    case Format::Png:
        rc = vips_pngsave_buffer(image.get(), &buffer, &length, nullptr);
        break;
    }
    if (rc != 0)
        fail("The image could not be encoded as " + mimeOf(format));
    // libvips allocated the buffer, so it is copied out and given back with g_free.
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    g_free(buffer);
    return bytes;
}

Json sizeOf(const Image& image)
{
    return Json{{"width", vips_image_get_width(image.get())}, {"height", vips_image_get_height(image.get())}};
}

} // namespace

// ---- operations -------------------------------------------------------------

void ensureImageEngine()
{
    static std::once_flag once;
    // Kept because the start is attempted only once: after a failed start, each later call throws
    // this same message. call_once also makes the text visible to the other threads before they
    // read it.
    static std::string failure;
    std::call_once(once, [] {
        if (VIPS_INIT("zornes") != 0) {
            failure = "The image engine could not start: " + takeVipsError();
            return;
        }
        // Operations are not cached between calls, and loaders for untrusted formats stay off.
        vips_cache_set_max(0);
        // At most two threads compute one image, in place of the default of one per processor
        // core.
        vips_concurrency_set(2);
        vips_block_untrusted_set(TRUE);
    });
    if (!failure.empty())
        throw CoreError("engine_failed", failure);
}

gateway::ToolBinary convertImage(const InputFile& file, const std::string& targetFormat, double quality,
                                 const FileLimits& limits)
{
    Format format;
    // The target is settled before the file is decoded, so a wrong one costs nothing. Only these
    // exact names match, because the same text is passed on as the extension and completes the
    // media type: "jpeg" gives "image/jpeg".
    if (targetFormat == "png")
        format = Format::Png;
    else if (targetFormat == "jpeg")
        format = Format::Jpeg;
    else if (targetFormat == "webp")
        format = Format::Webp;
    else
        throw CoreError("bad_input", "The target format \"" + targetFormat + "\" is not png, jpeg or webp.");
    Image image = load(file, limits);
    return processedFile(withExtension(safeBaseName(file.name, "image"), targetFormat), encode(image, format, quality),
                         "image/" + targetFormat, sizeOf(image));
}

gateway::ToolBinary resizeImage(const InputFile& file, int width, std::optional<int> height, bool keepAspect,
                                const FileLimits& limits)
{
    Image image = load(file, limits);
    // load has refused sizes below one, so the divisor is at least 1.
    const double natural = static_cast<double>(vips_image_get_width(image.get())) / vips_image_get_height(image.get());
    int outWidth = width;
    int outHeight = height.value_or(vips_image_get_height(image.get()));
    // With the aspect kept, a given height decides and `width` is ignored. A 400 × 200 source has
    // a ratio of 2: height 100 gives 200 × 100, while width 100 without a height gives 100 × 50.
    // Without the aspect kept, a missing height means the source's height.
    if (keepAspect) {
        if (height) {
            outWidth = static_cast<int>(std::lround(*height * natural));
        } else {
            outHeight = static_cast<int>(std::lround(width / natural));
        }
    }
    // Enlarging can pass the cap and rounding can reach zero: a 1000 × 1 source at width 100 gets
    // height 0.1, rounded to 0, and is refused here.
    checkPixels(outWidth, outHeight, file.name, limits);
    apply(image, "The image could not be resized", [&](VipsImage* in, VipsImage** out) {
        // VIPS_SIZE_FORCE makes the output exactly this size; by default the image would be fitted
        // inside the box with its own proportions.
        return vips_thumbnail_image(in, out, outWidth, "height", outHeight, "size", VIPS_SIZE_FORCE, nullptr);
    });
    // Follows the declared media type, not the decoded content, so an "image/gif" comes out as
    // PNG.
    const Format format = formatOfMime(file.mimeType);
    return processedFile(safeBaseName(file.name, "image"), encode(image, format, 0.92), mimeOf(format), sizeOf(image));
}

gateway::ToolBinary cropImage(const InputFile& file, int x, int y, int width, int height, const FileLimits& limits)
{
    // The requested size is checked before the file is touched, so an impossible crop fails
    // without decoding.
    checkPixels(width, height, file.name, limits);
    Image image = load(file, limits);
    const Format format = formatOfMime(file.mimeType);
    // Outside the source the crop is transparent (black where the format has no alpha).
    if (format != Format::Jpeg && !vips_image_hasalpha(image.get()))
        apply(image, "The image could not be cropped",
              [](VipsImage* in, VipsImage** out) { return vips_addalpha(in, out, nullptr); });
    // The source is placed at (-x, -y) on a canvas of the crop's size, so source pixel (x, y)
    // lands in the corner and the crop may reach past the edges. With x = 10 and width 50 on a
    // source 40 wide, columns 10 to 39 fill the first 30 and the last 20 are background.
    apply(image, "The image could not be cropped", [&](VipsImage* in, VipsImage** out) {
        return vips_embed(in, out, -x, -y, width, height, "extend", VIPS_EXTEND_BACKGROUND, nullptr);
    });
    Json metadata = sizeOf(image);
    metadata["crop"] = Json{{"x", x}, {"y", y}};
    return processedFile(safeBaseName(file.name, "image"), encode(image, format, 0.92), mimeOf(format),
                         std::move(metadata));
}

gateway::ToolBinary compressImage(const InputFile& file, std::optional<double> targetSizeKB, double maxQuality,
                                  const FileLimits& limits)
{
    Image image = load(file, limits);
    double quality = maxQuality;
    std::vector<uint8_t> bytes;
    // Without a positive target there is nothing to search for, so one JPEG at `maxQuality` is the
    // answer.
    if (!targetSizeKB || *targetSizeKB <= 0) {
        bytes = encode(image, Format::Jpeg, quality);
    } else {
        double low = 0.1;
        double high = maxQuality;
        // Halves the quality range, counting on the size to grow with quality. From 0.1 to 0.9 the
        // first try is 0.5; too large leads to 0.3, too small to 0.7. Ten rounds narrow that range
        // to under 0.001, finer than one quality step of the encoder; if no try comes close
        // enough, the last one is returned.
        for (int round = 0; round < 10; ++round) {
            quality = (low + high) / 2;
            bytes = encode(image, Format::Jpeg, quality);
            const double kb = static_cast<double>(bytes.size()) / 1024;
            // Within 5 KB on either side counts as reached: a target of 100 accepts 95 to 105.
            if (std::abs(kb - *targetSizeKB) <= 5)
                break;
            if (kb > *targetSizeKB)
                high = quality;
            else
                low = quality;
        }
    }
    // Input size over output size: 200 KB made into 50 KB gives 4, and a value below 1 means the
    // JPEG is larger than the input.
    const double ratio = bytes.empty() ? 1.0 : static_cast<double>(file.data.size()) / static_cast<double>(bytes.size());
    return processedFile(withExtension(safeBaseName(file.name, "image"), "jpg"), std::move(bytes), "image/jpeg",
                         Json{{"quality", quality}, {"compressionRatio", ratio}});
}

DecodedImage decodeImage(const InputFile& file, const FileLimits& limits, int64_t* pixelsLeft)
{
    Image image = load(file, limits, pixelsLeft);
    // libvips records which loader recognised the bytes. Only the start of the name is compared
    // because it carries a suffix for the kind of source, as in "jpegload_buffer". The text
    // belongs to the image and is not freed here.
    const char* loader = nullptr;
    const bool jpeg = vips_image_get_string(image.get(), VIPS_META_LOADER, &loader) == 0 && loader &&
                      std::string_view(loader).starts_with("jpegload");
    if (vips_image_get_bands(image.get()) == 2 || vips_image_get_bands(image.get()) == 1)
        apply(image, "The image could not be read", [](VipsImage* in, VipsImage** out) {
            return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
        });
    DecodedImage decoded;
    decoded.jpeg = jpeg;
    decoded.width = vips_image_get_width(image.get());
    decoded.height = vips_image_get_height(image.get());
    decoded.bands = vips_image_get_bands(image.get());
    size_t size = 0;
    // This runs the chain and returns packed rows: 10 × 5 pixels with four bands make 200 bytes.
    // The block is libvips' own, hence the copy and g_free.
    void* memory = vips_image_write_to_memory(image.get(), &size);
    if (!memory)
        fail("The image \"" + file.name + "\" could not be decoded");
    decoded.pixels.assign(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
    g_free(memory);
    return decoded;
}

} // namespace zornes::tools
