#pragma once
// Standard Base64 (RFC 4648, with padding) for bytes that travel as text:
// files in tool arguments, data URLs. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes {

/// The bytes as padded standard Base64.
std::string base64Encode(const std::vector<uint8_t>& bytes);

/// The bytes of standard Base64 text; white space is skipped and padding is
/// optional. Nothing when another character appears or the length cannot be Base64.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

} // namespace zornes
