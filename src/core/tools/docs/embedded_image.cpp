/*
 * Turns the text of a picture source into bytes plus a type, and builds the `img` source the HTML
 * writer uses. The text goes through three steps, and each can end in nothing: take out the Base64
 * payload, decode it, match the first bytes against known signatures. The type written in a data
 * URL is not consulted; the decoded bytes alone decide it.
 */
#include "core/tools/docs/embedded_image.hpp"

#include "core/foundation/base64.hpp"

#include <algorithm>
#include <cctype>

namespace zornes::tools {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // `std::tolower` is undefined for negative values, so a `char` of 0x80 or above has
               // to be cast first.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool startsWithBytes(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> magic)
{
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

/// The picture type the bytes begin with.
std::optional<std::pair<std::string, std::string>> sniffImage(const std::vector<uint8_t>& bytes)
{
    if (startsWithBytes(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}))
        return std::pair<std::string, std::string>{"image/png", "png"};
    if (startsWithBytes(bytes, {0xFF, 0xD8, 0xFF}))
        return std::pair<std::string, std::string>{"image/jpeg", "jpeg"};
    // "GIF8" is the common start of both signatures, GIF87a and GIF89a.
    if (startsWithBytes(bytes, {'G', 'I', 'F', '8'}))
        return std::pair<std::string, std::string>{"image/gif", "gif"};
    return std::nullopt;
}

/// The Base64 text of `src`: after the comma of a Base64 data URL, or `src` itself.
std::optional<std::string_view> base64Payload(std::string_view src)
{
    if (!startsWithNoCase(src, "data:"))
        return src;
    auto comma = src.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    std::string_view header = src.substr(0, comma);
    // ";base64" is 7 characters long. The size test comes first because a shorter header would
    // make the subtraction wrap around and `substr` throw.
    if (header.size() < 7 || !startsWithNoCase(header.substr(header.size() - 7), ";base64"))
        return std::nullopt;
    return src.substr(comma + 1);
}

} // namespace

std::optional<EmbeddedImage> decodeEmbeddedImage(std::string_view src)
{
    auto payload = base64Payload(src);
    if (!payload || payload->empty())
        return std::nullopt;
    auto bytes = base64Decode(*payload);
    if (!bytes)
        return std::nullopt;
    auto type = sniffImage(*bytes);
    if (!type)
        return std::nullopt;
    return EmbeddedImage{std::move(*bytes), type->first, type->second};
}

std::string imageSourceForHtml(const std::string& src)
{
    // A data URL is passed on unchanged, without checking that it decodes; only plain Base64 that
    // proves to be a known picture is rewritten.
    if (startsWithNoCase(src, "data:"))
        return src;
    if (auto image = decodeEmbeddedImage(src))
        return "data:" + image->mimeType + ";base64," + base64Encode(image->bytes);
    return src;
}

} // namespace zornes::tools
