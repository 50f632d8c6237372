#pragma once
// Standard Base64 (RFC 4648, with padding) for bytes that travel as text:
// files in tool arguments, data URLs. libsodium does the work. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes {

/// The bytes as padded standard Base64.
std::string base64Encode(const std::vector<uint8_t>& bytes);

/// The bytes of padded standard Base64 text; blanks and line breaks are skipped.
/// Nothing when another character appears or the padding is missing or wrong.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

} // namespace zornes
