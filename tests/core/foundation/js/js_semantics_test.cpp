// Expected values were taken from node 20 (`node -e`), except where noted:
// there JavaScript would split a surrogate pair and we keep the character whole.

#include "core/foundation/js/js_number.hpp"
#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/js_sort.hpp"
#include "core/foundation/js/js_value.hpp"
#include "core/foundation/js/text_decoder.hpp"
#include "core/foundation/js/utf16_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zornes::js {
namespace {

TEST(JsText, DecodingReplacesEachIllFormedSequenceOnceAsTextDecoderDoes)
{
    // Expected values from `new TextDecoder().decode(Uint8Array.of(...))`.
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        std::size_t replaced;
    };
    // U+FFFD, the replacement character, in UTF-8.
    const std::string R = "\xEF\xBF\xBD";
    // A valid beginning that is cut short counts as one error: E2 82 gives one replacement. A byte
    // that cannot continue the sequence starts a new error: A0 may not follow ED, so ED, A0 and 80
    // are replaced one by one, which makes three.
    const std::vector<Case> cases{
        {"well-formed", "h\xC3\xA9llo \xF0\x9F\x98\x80", "h\xC3\xA9llo \xF0\x9F\x98\x80", 0},
        {"stray byte", "a\xFF" "b", "a" + R + "b", 1},
        {"cut short at the end", "ok\xE2\x82", "ok" + R, 1},
        {"cut short before ASCII", "\xF0\x9F\x98x", R + "x", 1},
        {"surrogate", "\xED\xA0\x80", R + R + R, 3},
        {"overlong", "\xC0\xAF", R + R, 2},
        {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, 4},
        {"lone continuation", "\x80z", R + "z", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedText decoded = decodeUtf8(c.bytes);
        EXPECT_EQ(decoded.text, c.text);
        EXPECT_EQ(decoded.replaced, c.replaced);
    }
}

TEST(JsText, LengthAndSliceCountUtf16UnitsWithoutSplittingCharacters)
{
    // In UTF-16 units: a is 0, the emoji 1 and 2, b 3, é 4 and 中 5, so the length is 6 though the
    // text has five characters.
    const std::string text = "a😀bé中";
    EXPECT_EQ(jsLength(text), 6);
    EXPECT_EQ(jsLength(""), 0);
    EXPECT_EQ(jsLength("😀😀"), 4);
    // An invalid byte counts as one unit, like the replacement character it would decode to.
    EXPECT_EQ(jsLength("\xff" "a"), 2);

    struct Case {
        int64_t start;
        std::optional<int64_t> end;
        std::string expected;
    };
    // Negative bounds count from the end: -3 becomes 6 - 3 = 3, the place of b. Bounds past either
    // end are held to the text. A character that a bound would cut in half is left out whole, so
    // 2..4 starts inside the emoji and yields only b.
    const std::vector<Case> cases{
        {0, 2, "a"}, // node: "a\ud83d"
        {0, 3, "a😀"},
        {1, 3, "😀"},
        {2, 4, "b"}, // node: "\ude00b"
        {-1, std::nullopt, "中"},
        {-2, std::nullopt, "é中"},
        {-3, std::nullopt, "bé中"},
        {1, -1, "😀bé"},
        {3, 1, ""},
        {0, 100, "a😀bé中"},
        {-100, 2, "a"}, // node: "a\ud83d"
        {2, 3, ""}, // node: "\ude00"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << (c.end ? std::to_string(*c.end) : "end"));
        EXPECT_EQ(jsSlice(text, c.start, c.end), c.expected);
    }
}

TEST(JsText, Utf8IsValidOnlyWhenEverySequenceIsWellFormed)
{
    // The last entry is U+10FFFF, the highest code point. The list below holds F4 90 80 80, the
    // sequence right after it, which is no longer valid.
    for (std::string valid : {"", "plain", "é", "😀 and €", "\xf4\x8f\xbf\xbf"})
        EXPECT_TRUE(isValidUtf8(valid)) << valid;
    for (std::string invalid : {"a\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80", "\x80"})
        EXPECT_FALSE(isValidUtf8(invalid)) << invalid;
}

TEST(JsText, StringOrderAndStableSortFollowJavaScript)
{
    struct Case {
        std::string a;
        std::string b;
        int expected;
    };
    // node: "\u{1F600}" < "\uFF21" is true, though its UTF-8 bytes sort after.
    for (const auto& c : std::vector<Case>{{"😀", "\uff21", -1}, {"ab", "abc", -1}, {"b", "abc", 1}, {"é", "é", 0},
             {"Z", "a", -1}, {"😀", "😁", -1}}) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        // The emoji's first unit is D83D, below FF21, while in UTF-8 its first byte F0 is above
        // EF. A plain byte comparison would therefore give the opposite sign for that pair.
        EXPECT_EQ(compareUtf16(c.a, c.b), c.expected);
        EXPECT_EQ(compareUtf16(c.b, c.a), -c.expected);
    }

    struct Item {
        double timestamp;
        char tag;
    };
    std::vector<Item> items{{2, 'a'}, {3, 'b'}, {2, 'c'}, {1, 'd'}, {3, 'e'}};
    // The comparator returns a number as in JavaScript, where a positive one puts x after y, so
    // this sorts downward. Equal timestamps keep their order: b and e for 3, a and c for 2, then
    // d.
    jsStableSort(items, [](const Item& x, const Item& y) { return y.timestamp - x.timestamp; });
    std::string order;
    for (const auto& item : items)
        order += item.tag;
    EXPECT_EQ(order, "beacd");
}

TEST(JsNumber, RoundFixedAndTextMatchJavaScript)
{
    struct Round {
        double value;
        double expected;
    };
    // Halves go up toward positive infinity, so -2.5 gives -2 where `std::round` gives -3. Adding
    // 0.5 and rounding down is not enough: 0.49999999999999994 + 0.5 is already 1 in double
    // arithmetic, but the answer is 0.
    for (const auto& c : std::vector<Round>{{0.5, 1}, {1.5, 2}, {2.5, 3}, {-0.5, -0.0}, {-1.5, -1}, {-2.5, -2},
             {0.49999999999999994, 0}, {-0.49999999999999994, -0.0}, {1e16 + 1, 1e16}, {-3.7, -4},
             {4503599627370495.5, 4503599627370496}}) {
        SCOPED_TRACE(c.value);
        const double rounded = mathRound(c.value);
        EXPECT_EQ(rounded, c.expected);
        // -0.0 and 0.0 compare equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(rounded), std::signbit(c.expected));
    }

    struct Fixed {
        double value;
        int digits;
        std::string expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rounding looks at the exact binary value, not at the decimal text. 1.005 is stored slightly
    // below and gives 1.00, while 1.125 is an exact tie and goes away from zero to 1.13. A small
    // negative keeps its sign as -0.00, but -0.0 itself does not. From 1e21 on the result is the
    // ordinary number text.
    for (const auto& c : std::vector<Fixed>{{1.005, 2, "1.00"}, {1.125, 2, "1.13"}, {-1.125, 2, "-1.13"}, {0.5, 0, "1"},
             {1.5, 0, "2"}, {2.5, 0, "3"}, {-0.5, 0, "-1"}, {-2.5, 0, "-3"}, {-0.0001, 2, "-0.00"}, {0, 2, "0.00"},
             {-0.0, 2, "0.00"}, {1e21, 2, "1e+21"}, {123.456, 1, "123.5"}, {0.000001, 7, "0.0000010"},
             {9.995, 2, "9.99"}, {9.9951, 2, "10.00"}, {99.5, 0, "100"}, {1.45, 1, "1.4"}, {1.55, 1, "1.6"},
             {8.345, 2, "8.35"}, {1234.5678, 10, "1234.5678000000"}, {1e-10, 3, "0.000"},
             {9007199254740992.0, 2, "9007199254740992.00"}, {0.1, 20, "0.10000000000000000555"}, {nan, 2, "NaN"},
             {1e20, 2, "100000000000000000000.00"}, {-1.5e-7, 5, "-0.00000"}}) {
        SCOPED_TRACE(testing::Message() << c.value << " to " << c.digits);
        EXPECT_EQ(toFixed(c.value, c.digits), c.expected);
    }
    // JavaScript allows 0 to 100 digits, so 101 is the first count refused.
    EXPECT_THROW(toFixed(1, 101), std::invalid_argument);

    struct Text {
        double value;
        std::string expected;
    };
    // The text has the fewest digits that read back as the same double. Exponents begin at 1e21
    // and below 1e-6: 1e-6 is still 0.000001, while 1e-7 is written as such.
    for (const auto& c : std::vector<Text>{{0, "0"}, {-0.0, "0"}, {1, "1"}, {-1, "-1"}, {0.1, "0.1"},
             {1.0 / 3, "0.3333333333333333"}, {123e-20, "1.23e-18"}, {1e21, "1e+21"}, {1.5e21, "1.5e+21"},
             {123456789012345680000.0, "123456789012345680000"}, {1e-6, "0.000001"}, {1e-7, "1e-7"},
             {9007199254740992.0, "9007199254740992"}, {-1.5e-7, "-1.5e-7"},
             {std::numeric_limits<double>::infinity(), "Infinity"}, {nan, "NaN"}, {100, "100"},
             {0.000001234, "0.000001234"}}) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(numberToString(c.value), c.expected);
    }
}

TEST(JsValue, TruthinessAndJsonNumbers)
{
    struct Case {
        Json value;
        bool truthy;
    };
    // Empty arrays and objects are truthy, unlike the empty string, and the string "0" is truthy
    // though the number 0 is not.
    for (const auto& c : std::vector<Case>{{true, true}, {false, false}, {0, false}, {0.0, false}, {-1, true},
             {"", false}, {"0", true}, {nullptr, false}, {Json::array(), true}, {Json::object(), true}}) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(jsTruthy(c.value), c.truthy);
    }
    // Whole values become JSON integers, since a double 3 would be written as 3.0.
    EXPECT_EQ(jsonNumber(3.0).dump(), "3");
    EXPECT_EQ(jsonNumber(-0.0).dump(), "0");
    EXPECT_EQ(jsonNumber(2.5).dump(), "2.5");
    EXPECT_EQ(jsonNumber(std::nan("")).dump(), "null");
    // Whole too, but far beyond 64-bit integers, so it stays a double.
    EXPECT_EQ(jsonNumber(1e300).dump(), "1e+300");
}

TEST(JsRegex, TestMatchesLikeJavaScript)
{
    struct Case {
        std::string pattern;
        std::string flags;
        std::string text;
        bool expected;
    };
    // Most rows are spots where other regex engines differ. Without `m`, `$` matches only at the
    // very end, not before a last newline. The dot also stops at U+2028, `\s` covers U+00A0 and
    // U+2003, and `\d` takes ASCII digits only. `[^]` matches any character and `[]` none, `\A` is
    // a plain A, and a reference to a group that has not matched succeeds as empty.
    const std::vector<Case> cases{
        {"\\bfoo\\b", "", "a foo b", true},
        {"^b", "m", "a\nb", true},
        {"^b", "", "a\nb", false},
        {"a$", "", "a\n", false},
        {"a.b", "", "a\nb", false},
        {"a.b", "", "a\xe2\x80\xa8" "b", false},
        {"a.b", "s", "a\nb", true},
        {"a\\sb", "", "a\xc2\xa0" "b", true},
        {"a[\\s]b", "", "a\xe2\x80\x83" "b", true},
        {"\\d", "", "\xd9\xa3", false},
        {"caf\\u00e9", "i", "CAFÉ", true},
        {"\\ud83d\\ude00", "", "x😀", true},
        {"\\u{1F600}", "u", "x😀", true},
        {"[^]", "", "\n", true},
        {"[]", "", "abc", false},
        {"\\A", "", "A", true},
        {"a\\vb", "", "a\vb", true},
        {"(a)|\\1b", "", "b", true},
        {"[[]", "", "[", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("/" + c.pattern + "/" + c.flags);
        auto regex = JsRegex::compile(c.pattern, c.flags);
        ASSERT_TRUE(regex.has_value()) << regex.error().message;
        EXPECT_EQ(regex->test(c.text), c.expected);
    }
    // A repeated flag, the sticky flag and an unclosed group come back as error values, not as
    // exceptions. JavaScript itself knows `y`; here it is refused.
    for (const auto& [pattern, flags] : std::vector<std::pair<std::string, std::string>>{{"a", "gg"}, {"a", "y"}, {"(", ""}}) {
        SCOPED_TRACE(pattern + flags);
        auto bad = JsRegex::compile(pattern, flags);
        ASSERT_TRUE(bad.has_error());
        EXPECT_EQ(bad.error().code, "bad_request");
    }
}

TEST(JsRegex, ExecAndMatchAllGiveJavaScriptIndicesAndGroups)
{
    auto dated = JsRegex::compile("(?<y>\\d{4})-(\\d\\d)?").value();
    auto match = dated.exec("on 😀 2024- ok");
    ASSERT_TRUE(match);
    // Counted in UTF-16 units: "on " is 3, the emoji 2 and the space 1, so the year starts at 6.
    EXPECT_EQ(match->index, 6);
    EXPECT_EQ(match->text, "2024-");
    // The optional second group took no part in the match, which is kept apart from a group that
    // matched an empty string.
    EXPECT_EQ(match->groups, (std::vector<std::optional<std::string>>{"2024", std::nullopt}));
    EXPECT_EQ(match->group("y"), "2024");

    struct Case {
        std::string pattern;
        std::string flags;
        std::string text;
        std::vector<std::pair<int64_t, std::string>> expected;
    };
    // After an empty match the search moves on by one character, or it would never end. So `a*` on
    // "baaac" matches empty at 0, "aaa" at 1, then empty at 4 and at the end, 5. In the last row
    // each ill-formed byte counts as one unit: the three after the space take 5 to 7, which puts
    // the 3 at 8.
    const std::vector<Case> cases{
        {"a*", "g", "baaac", {{0, ""}, {1, "aaa"}, {4, ""}, {5, ""}}},
        {"\\d+", "g", "1 22 😀333", {{0, "1"}, {2, "22"}, {7, "333"}}},
        {"", "g", "é😀", {{0, ""}, {1, ""}, {3, ""}}}, // node also matches inside the pair, at 2
        {"^", "gm", "a\nb", {{0, ""}, {2, ""}}},
        {"\\d+", "g", "1\xff" "22 \xed\xa0\x80" "3", {{0, "1"}, {2, "22"}, {8, "3"}}}, // ill-formed bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("/" + c.pattern + "/" + c.flags);
        std::vector<std::pair<int64_t, std::string>> seen;
        for (const auto& m : JsRegex::compile(c.pattern, c.flags).value().matchAll(c.text))
            seen.emplace_back(m.index, m.text);
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(JsRegex, ReplaceAndSplitFollowJavaScript)
{
    struct Replace {
        std::string pattern;
        std::string flags;
        std::string text;
        std::string replacement;
        std::string expected;
    };
    // A reference to a group that does not exist stays as written, and two digits fall back to
    // one. With a single group, `$2` and `$0` stay, `$01` is group 1, and `$10` is group 1
    // followed by a 0. Likewise `$11` turns "abc" into "ab1c". For the first o in "foo", the text
    // before it is f and the text after it is o, so f|o goes in its place.
    const std::vector<Replace> replaces{
        {"(\\w+) (\\w+)", "", "john smith", "$2, $1", "smith, john"},
        {"o", "g", "foo boo", "[$&]", "f[o][o] b[o][o]"},
        {"o", "", "foo", "$`|$'", "ff|oo"},
        {"(?<n>b)", "g", "abc", "<$<n>>", "a<b>c"},
        {"(a)", "", "a", "$2$1$01$10$0$$x$", "$2aaa0$0$x$"},
        {"a*?", "g", "aaa", "X", "XaXaXaX"},
        {"x", "g", "abc", "y", "abc"},
        {"(b)", "", "abc", "$11", "ab1c"},
        {"", "g", "é😀", "-", "-é-😀-"}, // node: "-é-\ud83d-\ude00-"
    };
    for (const auto& c : replaces) {
        SCOPED_TRACE("/" + c.pattern + "/" + c.flags + " " + c.replacement);
        EXPECT_EQ(JsRegex::compile(c.pattern, c.flags).value().replace(c.text, c.replacement), c.expected);
    }
    auto upper = JsRegex::compile("[a-z]+", "g").value();
    // The callback sees each match with its index in the original text, so the second is 5
    // whatever length the first replacement had.
    EXPECT_EQ(upper.replace("ab 1 cd", [](const JsMatch& m) { return std::to_string(m.index); }), "0 1 5");

    struct Split {
        std::string pattern;
        std::string text;
        std::optional<uint32_t> limit;
        std::vector<std::string> expected;
    };
    // Captured groups are put between the pieces, and one that did not match gives an empty
    // string, where JavaScript has `undefined`. An empty text gives one empty piece unless the
    // pattern matches it, in which case there is none. An empty match right where a piece begins
    // does not split, so `b*` cuts "abc" into a and c with nothing extra.
    const std::vector<Split> splits{
        {"\\s*,\\s*", "a , b,c", std::nullopt, {"a", "b", "c"}},
        {"(-)", "a-b-c", std::nullopt, {"a", "-", "b", "-", "c"}},
        {"", "é😀b", std::nullopt, {"é", "😀", "b"}}, // node: ["é","\ud83d","\ude00","b"]
        {"x", "", std::nullopt, {""}},
        {"", "", std::nullopt, {}},
        {",", "a,b,c", 2, {"a", "b"}},
        {"(x)|-", "a-b", std::nullopt, {"a", "", "b"}},
        {"\\s+", " a b ", std::nullopt, {"", "a", "b", ""}},
        {"b*", "abc", std::nullopt, {"a", "c"}},
        {"\\s*,\\s*", "a\xff , b,\xc0\xaf", std::nullopt, {"a\xff", "b", "\xc0\xaf"}}, // ill-formed bytes
    };
    for (const auto& c : splits) {
        SCOPED_TRACE("/" + c.pattern + "/ on " + c.text);
        EXPECT_EQ(JsRegex::compile(c.pattern).value().split(c.text, c.limit), c.expected);
    }
}

} // namespace
} // namespace zornes::js
