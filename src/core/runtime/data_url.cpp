/*
 * Splits a data URL at its first comma into media type and payload, or builds one from raw bytes.
 * Both directions use OpenSSL's block functions, which map groups of four characters to three
 * bytes, so the code around them sizes the buffers and trims the result.
 */
#include "core/runtime/data_url.hpp"

#include "core/foundation/percent_decoding.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace zornes::runtime {
std::optional<DataUrlContent> decodeDataUrl(std::string_view url)
{
    if (url.substr(0, 5) != "data:")
        return std::nullopt;
    auto comma = url.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    std::string_view header = url.substr(5, comma - 5);
    std::string_view data = url.substr(comma + 1);
    bool base64 = header.size() >= 7 && header.substr(header.size() - 7) == ";base64";
    DataUrlContent out;
    out.mime = std::string(header.substr(0, header.find(';')));
    if (out.mime.empty())
        out.mime = "text/plain";
    if (!base64) {
        out.bytes = percentDecodeLenient(data);
        return out;
    }
    std::string clean;
    std::copy_if(data.begin(), data.end(), std::back_inserter(clean), [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
    // The block decoder takes whole groups of four, so left-out padding is put back: "TWE" becomes
    // "TWE=".
    while (clean.size() % 4 != 0)
        clean += '=';
    std::string decoded(clean.size() / 4 * 3, '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                 reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (length < 0)
        return std::nullopt;
    // The decoder counts padding as zero bytes: "TWE=" gives length 3, and taking off 1 leaves the
    // two bytes "Ma".
    size_t padding = 0;
    for (size_t i = clean.size(); i > 0 && clean[i - 1] == '=' && padding < 2; --i)
        ++padding;
    decoded.resize(static_cast<size_t>(length) - padding);
    out.bytes = std::move(decoded);
    return out;
}

std::string encodeDataUrl(std::string_view mime, std::string_view bytes)
{
    // Four characters per started group of three bytes, plus one for the NUL the encoder writes: 4
    // bytes need 9, and the returned length 8 then cuts the NUL off.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<size_t>(length));
    return "data:" + std::string(mime) + ";base64," + encoded;
}

} // namespace zornes::runtime
