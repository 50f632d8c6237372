// Windows cut from an indexed text are the ones `jsSlice` cuts from the whole
// text, also where a window starts or ends inside a character next to a mark.
#include "core/foundation/js/indexed_utf16_text.hpp"
#include "core/foundation/js/utf16_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zornes::js {
namespace {

/// Some thousand characters of every width, an invalid byte among them, so marks land beside pairs.
std::string mixedText()
{
    const std::vector<std::string> pieces = {"a", "\xF0\x9F\x98\x80", "\xC3\xA9", "\xE4\xB8\xAD", "\xFF", "xyz",
                                             "\xF0\x9F\x91\x8D\xF0\x9F\x91\x8D"};
    std::string text;
    for (std::size_t i = 0; jsLength(text) < 3 * IndexedUtf16Text::MARK_STRIDE + 50; ++i)
        text += pieces[(i * 7 + i / 5) % pieces.size()];
    return text;
}

TEST(IndexedUtf16Text, CutsTheWindowsJsSliceCuts)
{
    const std::string text = mixedText();
    const IndexedUtf16Text indexed(text);
    EXPECT_EQ(indexed.length(), jsLength(text));
    EXPECT_EQ(indexed.text(), text);

    std::vector<int64_t> bounds = {0, 1, 2, 3, indexed.length() - 1, indexed.length(), indexed.length() + 7};
    for (int64_t mark = IndexedUtf16Text::MARK_STRIDE; mark < indexed.length(); mark += IndexedUtf16Text::MARK_STRIDE)
        for (int64_t near = mark - 3; near <= mark + 3; ++near)
            bounds.push_back(near);
    for (int64_t from : bounds)
        for (int64_t to : bounds) {
            SCOPED_TRACE(testing::Message() << from << ".." << to);
            ASSERT_EQ(indexed.slice(from, to), jsSlice(text, from, to));
        }
}

TEST(IndexedUtf16Text, ShortAndEmptyTexts)
{
    struct Case {
        std::string text;
        int64_t from;
        int64_t to;
    };
    const std::vector<Case> cases = {
        {"", 0, 10}, {"a", 0, 1}, {"a", 1, 1}, {"\xF0\x9F\x98\x80", 1, 2}, {"\xF0\x9F\x98\x80", 0, 2}, {"ab", 5, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.from) + ".." + std::to_string(c.to));
        const IndexedUtf16Text indexed(c.text);
        EXPECT_EQ(indexed.length(), jsLength(c.text));
        EXPECT_EQ(indexed.slice(c.from, c.to), jsSlice(c.text, c.from, c.to));
    }
}

} // namespace
} // namespace zornes::js
