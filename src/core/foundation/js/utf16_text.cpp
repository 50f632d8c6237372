#include "core/foundation/js/utf16_text.hpp"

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
    return index < 0 ? std::max<int64_t>(length + index, 0) : std::min(index, length);
}

} // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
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
        codePoint = (codePoint << 6) | (c & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < minimum || codePoint > 0x10FFFF || surrogate)
        return 1;
    return length;
}

int utf16UnitsAt(std::string_view text, std::size_t pos)
{
    return utf8SequenceLength(text, pos) == 4 ? 2 : 1;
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
    if (from >= to)
        return {};

    // Walk characters: the first boundary at or after `from`, the last at or before `to`.
    std::size_t fromByte = text.size();
    std::size_t toByte = 0;
    int64_t units = 0;
    std::size_t pos = 0;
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
    if (fromByte >= toByte)
        return {};
    return std::string(text.substr(fromByte, toByte - fromByte));
}

} // namespace zornes::js
