/*
 * Cuts slices by UTF-16 offset out of UTF-8 text without scanning from the start each time. The
 * constructor records marks pairing a unit count with a byte position, and a slice starts from the
 * nearest one.
 */
#include "core/foundation/js/indexed_utf16_text.hpp"

#include "core/foundation/js/utf16_text.hpp"

#include <algorithm>
#include <iterator>

namespace zornes::js {

IndexedUtf16Text::IndexedUtf16Text(std::string text) : m_text(std::move(text))
{
    const std::string_view view = m_text;
    m_marks.reserve(static_cast<std::size_t>(static_cast<int64_t>(view.size()) / MARK_STRIDE) + 1);
    m_marks.push_back({0, 0});
    int64_t units = 0;
    std::size_t pos = 0;
    while (pos < view.size()) {
        units += utf16UnitsAt(view, pos);
        pos += utf8SequenceLength(view, pos);
        // A character can add two units and step past the exact stride, hence the test for at
        // least.
        if (units - m_marks.back().units >= MARK_STRIDE)
            m_marks.push_back({units, pos});
    }
    m_length = units;
}

std::string IndexedUtf16Text::slice(int64_t start, int64_t end) const
{
    const int64_t from = std::clamp<int64_t>(start, 0, m_length);
    const int64_t to = std::clamp<int64_t>(end, 0, m_length);
    if (from >= to)
        return {};
    // The last mark at or before `from`.
    auto mark = std::upper_bound(m_marks.begin(), m_marks.end(), from,
                                 [](int64_t units, const Utf16Boundary& each) { return units < each.units; });
    // With marks at units 0, 100 and 200, a start of 150 finds 200 and steps back to 100. The mark
    // at 0 guarantees a predecessor.
    return sliceFromBoundary(m_text, *std::prev(mark), from, to);
}

} // namespace zornes::js
