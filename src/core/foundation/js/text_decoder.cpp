#include "core/foundation/js/text_decoder.hpp"

namespace zornes::js {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

/// The range the second byte of a sequence led by `lead` must lie in.
bool secondByteFits(unsigned char lead, unsigned char c)
{
    switch (lead) {
    case 0xE0: return c >= 0xA0 && c <= 0xBF;
    case 0xED: return c >= 0x80 && c <= 0x9F;
    case 0xF0: return c >= 0x90 && c <= 0xBF;
    case 0xF4: return c >= 0x80 && c <= 0x8F;
    default: return c >= 0x80 && c <= 0xBF;
    }
}

/// Bytes in a sequence led by `lead`; 0 for a byte that cannot lead one.
std::size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

/// Bytes of the well-formed sequence at `pos`, or, negated, the length of the
/// ill-formed prefix that one U+FFFD replaces (at least 1).
std::ptrdiff_t scan(std::string_view bytes, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    const std::size_t length = sequenceLength(lead);
    if (length == 0)
        return -1;
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= bytes.size())
            return -static_cast<std::ptrdiff_t>(i);
        const auto c = static_cast<unsigned char>(bytes[pos + i]);
        bool fits = i == 1 ? secondByteFits(lead, c) : (c >= 0x80 && c <= 0xBF);
        if (!fits)
            return -static_cast<std::ptrdiff_t>(i);
    }
    return static_cast<std::ptrdiff_t>(length);
}

} // namespace

DecodedText decodeUtf8(std::string_view bytes)
{
    DecodedText out;
    std::size_t pos = 0;
    // Well-formed text, the usual case, is copied once without rebuilding.
    while (pos < bytes.size()) {
        std::ptrdiff_t step = scan(bytes, pos);
        if (step < 0)
            break;
        pos += static_cast<std::size_t>(step);
    }
    if (pos == bytes.size()) {
        out.text = std::string(bytes);
        return out;
    }
    out.text.reserve(bytes.size() + 16);
    out.text.append(bytes.substr(0, pos));
    while (pos < bytes.size()) {
        std::ptrdiff_t step = scan(bytes, pos);
        if (step > 0) {
            out.text.append(bytes.substr(pos, static_cast<std::size_t>(step)));
            pos += static_cast<std::size_t>(step);
        } else {
            out.text.append(REPLACEMENT);
            ++out.replaced;
            pos += static_cast<std::size_t>(-step);
        }
    }
    return out;
}

} // namespace zornes::js
