#pragma once
// Base64 (the standard alphabet, with padding) to and from bytes, and the
// bytes of a data URL or of plain Base64 text. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes {

std::string base64Encode(const std::vector<uint8_t>& bytes);
/// The bytes held in a text (a file read whole, a zip built in memory).
std::string base64Encode(std::string_view bytes);

/// The bytes, or nothing when `text` is not Base64 (line breaks and blanks are ignored).
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

/// A data URL's payload (Base64 after the first comma when the header says ";base64",
/// else the text itself), or plain Base64 text; nothing when it cannot be read.
std::optional<std::vector<uint8_t>> bytesOfDataText(std::string_view text);

} // namespace zornes
