#pragma once
// Percent-decoding ("%41" → "A") as URLs, form bodies and data URLs use it.
// Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace zornes {

/// 0–15 for a hexadecimal digit (either case), else -1.
int hexDigitValue(char c);

/// Every "%" followed by two hexadecimal digits becomes its byte; any other "%" stays as it is.
/// With `plusIsSpace` (form bodies) a "+" becomes a space.
std::string percentDecodeLenient(std::string_view text, bool plusIsSpace = false);

/// Nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percentDecodeStrict(std::string_view text);

} // namespace zornes
