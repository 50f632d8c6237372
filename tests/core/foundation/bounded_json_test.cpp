#include "core/foundation/bounded_json.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zornes {
namespace {

std::string nested(int depth, const std::string& open, const std::string& inner, const std::string& close)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

TEST(BoundedJson, RefusesNestingPastTheLimitWhileParsing)
{
    struct Case {
        const char* label;
        std::string text;
        std::string error; // empty: parses
    };
    const std::vector<Case> cases = {
        {"arrays at the limit", nested(MAX_JSON_DEPTH, "[", "1", "]"), ""},
        {"arrays one past the limit", nested(MAX_JSON_DEPTH + 1, "[", "1", "]"), "nesting deeper than 128 levels"},
        {"objects one past the limit", nested(MAX_JSON_DEPTH + 1, R"({"a":)", "1", "}"),
         "nesting deeper than 128 levels"},
        {"100,000 deep", nested(100'000, "[", "", "]"), "nesting deeper than 128 levels"},
        {"unclosed", "[1,", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"wide and shallow", "[[0],[1],{\"a\":[2]}]", ""},
        {"brackets inside strings do not count", "[\"" + std::string(200, '[') + "\\\"{\"]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto ordered = parseBoundedJson(c.text);
        auto sorted = parseBoundedSortedJson(c.text);
        std::istringstream stream(c.text);
        auto streamed = parseBoundedJson(stream);
        if (c.error.empty()) {
            ASSERT_TRUE(ordered.has_value()) << ordered.error().message;
            ASSERT_TRUE(sorted.has_value());
            EXPECT_EQ(ordered->dump(), c.text);
            ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
            EXPECT_EQ(*streamed, *ordered);
        } else {
            ASSERT_FALSE(ordered.has_value());
            EXPECT_EQ(ordered.error().code, "bad_json");
            EXPECT_TRUE(ordered.error().message.ends_with(c.error)) << ordered.error().message;
            ASSERT_FALSE(sorted.has_value());
            EXPECT_EQ(sorted.error().message, ordered.error().message);
            ASSERT_FALSE(streamed.has_value());
            EXPECT_EQ(streamed.error().code, "bad_json");
            EXPECT_TRUE(streamed.error().message.ends_with(c.error)) << streamed.error().message;
        }
    }
    // The discarding form used for stored values and provider replies keeps to the same limit.
    EXPECT_TRUE(parseJsonOrDiscarded(nested(100'000, "[", "", "]")).is_discarded());
    EXPECT_EQ(parseJsonOrDiscarded(R"({"b":1,"a":[2]})").dump(), R"({"b":1,"a":[2]})");
}

} // namespace
} // namespace zornes
