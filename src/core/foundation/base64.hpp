#pragma once
// Standard Base64 (with padding) to and from bytes, over libsodium. Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes {

std::string encodeBase64(const std::vector<uint8_t>& bytes);

/// The bytes, or none when `text` is not Base64 (white space is ignored).
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

} // namespace zornes
