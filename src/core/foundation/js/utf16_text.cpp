/*
 * Steps through UTF-8 text one sequence at a time while counting in UTF-16 units.
 * `utf8SequenceLength` decides where each character ends, and the length, comparison and slicing
 * walks advance by its result. It returns at least 1 even for an ill-formed byte, so these walks
 * move forward and end on any input. Functions taking `pos` read that byte unchecked, so `pos`
 * must be below the text's size.
 */
#include "core/foundation/js/utf16_text.hpp"

#include "core/foundation/js/indexed_utf16_text.hpp"

#include <algorithm>

namespace zornes::js {

namespace {

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

/// Clamps a JavaScript relative index into [0, length].
int64_t relativeIndex(int64_t index, int64_t length)
{
    // With length 5, index -2 becomes 3, -9 becomes 0 and 7 becomes 5.
    return index < 0 ? std::max<int64_t>(length + index, 0) : std::min(index, length);
}

} // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    // Smallest code point that needs this many bytes. It rejects overlong forms: E0 80 80 decodes
    // to 0, which is below 0x800.
    uint32_t minimum = 0;
    uint32_t codePoint = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 1;
    }
    if (pos + length > text.size())
        return 1;
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[pos + i]);
        if (!isContinuation(c))
            return 1;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        codePoint = (codePoint << 6) | (c & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < minimum || codePoint > 0x10FFFF || surrogate)
        return 1;
    return length;
}

bool isValidUtf8(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        // ASCII was handled above, so a length of 1 here can only mean an ill-formed byte.
        const std::size_t length = utf8SequenceLength(text, pos);
        if (length == 1)
            return false;
        pos += length;
    }
    return true;
}

int utf16UnitsAt(std::string_view text, std::size_t pos)
{
    return utf8SequenceLength(text, pos) == 4 ? 2 : 1;
}

uint32_t codePointAt(std::string_view text, std::size_t pos)
{
    static constexpr unsigned char LEAD_MASKS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    const std::size_t length = utf8SequenceLength(text, pos);
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (length == 1 && lead >= 0x80)
        return 0xFFFD;
    uint32_t codePoint = lead & LEAD_MASKS[length];
    for (std::size_t i = 1; i < length; ++i)
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return codePoint;
}

int compareUtf16(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // The two cursors move separately because equal code points can differ in byte length: a
        // stray byte and a real U+FFFD both read as 0xFFFD.
        const uint32_t x = codePointAt(a, i);
        const uint32_t y = codePointAt(b, j);
        if (x != y) {
            // The first UTF-16 unit decides: a high surrogate (D800..DBFF) for the supplementary planes.
            auto firstUnit = [](uint32_t c) { return c >= 0x10000 ? 0xD800 + ((c - 0x10000) >> 10) : c; };
            // U+1F600 gives 0xD83D, so it sorts before U+FF5E although its code point is larger.
            const uint32_t ux = firstUnit(x);
            const uint32_t uy = firstUnit(y);
            if (ux != uy)
                return ux < uy ? -1 : 1;
            // Equal first units mean both characters share a high surrogate, so code point order
            // equals the order of their low surrogates.
            return x < y ? -1 : 1;
        }
        i += utf8SequenceLength(a, i);
        j += utf8SequenceLength(b, j);
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

int64_t jsLength(std::string_view text)
{
    int64_t units = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += utf8SequenceLength(text, pos))
        units += utf16UnitsAt(text, pos);
    return units;
}

std::string jsSlice(std::string_view text, int64_t start, std::optional<int64_t> end)
{
    const int64_t length = jsLength(text);
    const int64_t from = relativeIndex(start, length);
    const int64_t to = end ? relativeIndex(*end, length) : length;
    return sliceFromBoundary(text, {0, 0}, from, to);
}

// `boundary` must lie on a character start at or before `from`, with `units` counting everything
// ahead of `byte`.
std::string sliceFromBoundary(std::string_view text, Utf16Boundary boundary, int64_t from, int64_t to)
{
    if (from >= to)
        return {};
    // Walk characters: the first boundary at or after `from`, the last at or before `to`.
    std::size_t fromByte = text.size();
    std::size_t toByte = 0;
    int64_t units = boundary.units;
    std::size_t pos = boundary.byte;
    // In "a😀b" the characters start at units 0, 1 and 3. Cutting 0 to 2 gives "a", and 2 to 4
    // gives "b", since unit 2 lies inside the pair.
    while (true) {
        if (units >= from && fromByte == text.size() && pos < text.size())
            fromByte = pos;
        if (units <= to)
            toByte = pos;
        if (pos >= text.size() || units > to)
            break;
        units += utf16UnitsAt(text, pos);
        pos += utf8SequenceLength(text, pos);
    }
    // Reached when the range covers only half a pair or starts at or past the end.
    if (fromByte >= toByte)
        return {};
    return std::string(text.substr(fromByte, toByte - fromByte));
}

} // namespace zornes::js
