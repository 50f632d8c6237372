/*
 * Converts between bytes and Base64 through libsodium, and reads the bytes of a data URL or bare
 * Base64 text. Base64 input from either source goes through base64Decode, which takes the whole
 * text or returns nothing, not a partial result.
 */
#include "core/foundation/base64.hpp"

#include <sodium.h>

namespace zornes {

std::string base64Encode(std::string_view bytes)
{
    // The encoded length counts the NUL: three bytes need a buffer of five and return four
    // characters.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::string base64Encode(const std::vector<uint8_t>& bytes)
{
    return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text)
{
    // Room for the longest possible result: 8 characters give 2 * 3 + 3 = 9 bytes, and they decode
    // to at most 6.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    size_t written = 0;
    const char* end = nullptr;
    // With an end pointer supplied, sodium can return 0 after stopping at a foreign character, so
    // the end must also match the text's end.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &written, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(written);
    return out;
}

std::optional<std::vector<uint8_t>> bytesOfDataText(std::string_view text)
{
    if (text.starts_with("data:")) {
        size_t comma = text.find(',');
        if (comma == std::string_view::npos)
            return std::nullopt;
        std::string_view header = text.substr(0, comma);
        std::string_view payload = text.substr(comma + 1);
        if (header.ends_with(";base64"))
            return base64Decode(payload);
        return std::vector<uint8_t>(payload.begin(), payload.end());
    }
    return base64Decode(text);
}

} // namespace zornes
