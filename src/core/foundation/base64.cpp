// Base64 through libsodium.
#include "core/foundation/base64.hpp"

#include <sodium.h>

namespace zornes {

std::string encodeBase64(const std::vector<uint8_t>& bytes)
{
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating null
    return text;
}

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text)
{
    std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

} // namespace zornes
