#pragma once
// Lengths and cuts of UTF-8 text counted in UTF-16 code units, the way
// JavaScript's `length` and `slice` count, but never splitting a character:
// a cut that would fall inside a surrogate pair leaves the whole character out.
// Invalid UTF-8 bytes count as one unit each. Pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::js {

/// JavaScript's `text.length`: UTF-16 code units of the UTF-8 text.
int64_t jsLength(std::string_view text);

/// JavaScript's `text.slice(start, end)` in UTF-16 units, negative indices counting from the end.
/// A half character at either edge is dropped, so the result is always valid UTF-8.
std::string jsSlice(std::string_view text, int64_t start, std::optional<int64_t> end = std::nullopt);

/// The byte length of the UTF-8 sequence starting at `pos` (1 for an invalid byte).
std::size_t utf8SequenceLength(std::string_view text, std::size_t pos);

/// Whether every byte of the text belongs to a well-formed UTF-8 sequence (no overlong form, surrogate or
/// code point past U+10FFFF).
bool isValidUtf8(std::string_view text);

/// UTF-16 units of the UTF-8 sequence starting at `pos` (2 above U+FFFF, else 1).
int utf16UnitsAt(std::string_view text, std::size_t pos);

/// The code point of the UTF-8 sequence starting at `pos` (U+FFFD for an invalid byte).
uint32_t codePointAt(std::string_view text, std::size_t pos);

/// JavaScript's order of strings (`a < b`): by UTF-16 code units, so a character above
/// U+FFFF sorts before U+E000..U+FFFF. Negative, zero or positive.
int compareUtf16(std::string_view a, std::string_view b);

} // namespace zornes::js
