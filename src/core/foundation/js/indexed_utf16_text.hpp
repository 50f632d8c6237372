#pragma once
// `IndexedUtf16Text`: a long UTF-8 text kept with the byte offsets of some of
// its UTF-16 positions, so that many windows of it are cut (as `jsSlice` cuts
// them) by walking only from the nearest mark before each window, never from
// the text's start. Built once, on any thread; immutable afterwards, so any
// thread may read it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::js {

/// A character boundary of a text: its byte offset and the UTF-16 units before it.
struct Utf16Boundary {
    int64_t units = 0;
    std::size_t byte = 0;
};

/// `jsSlice` between non-negative unit positions `from` and `to` (at most the text's length), walked from
/// `boundary`, which lies at or before `from`.
std::string sliceFromBoundary(std::string_view text, Utf16Boundary boundary, int64_t from, int64_t to);

class IndexedUtf16Text {
public:
    /// UTF-16 units between two marks (fewer only where a character would be split).
    static constexpr int64_t MARK_STRIDE = 4096;

    explicit IndexedUtf16Text(std::string text);

    const std::string& text() const { return m_text; }
    /// `jsLength(text())`.
    int64_t length() const { return m_length; }
    /// `jsSlice(text(), start, end)` for non-negative bounds (past the end reads as the end).
    std::string slice(int64_t start, int64_t end) const;

private:
    std::string m_text;
    int64_t m_length = 0;
    /// Character boundaries in text order; the first is the text's start.
    std::vector<Utf16Boundary> m_marks;
};

} // namespace zornes::js
