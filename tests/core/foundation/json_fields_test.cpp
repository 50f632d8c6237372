/*
 * Checks the lenient readers of JSON record fields. A field of the wrong type reads as if it were
 * absent, so the caller gets nullopt, a fallback, an empty list, null or false instead of an
 * exception. The second test swaps in its own log sink to count what such reads report.
 */
#include "core/foundation/json_fields.hpp"


#include "core/foundation/logger.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zornes {
namespace {

TEST(JsonFields, WrongTypedFieldsReadAsNotSet)
{
    const Json record = Json{{"title", 5},        {"name", nullptr},   {"tasks", Json::object()}, {"count", "3"},
                             {"done", "yes"},     {"meta", Json::array()}, {"ok", "fine"},        {"n", 2.5},
                             {"flag", true},      {"list", Json::array({"a", 1, "b"})}};
    EXPECT_EQ(textField(record, "title"), std::nullopt);
    EXPECT_EQ(textOr(record, "name", "Untitled"), "Untitled");
    EXPECT_TRUE(textList(record, "tasks").empty());
    EXPECT_TRUE(listAt(record, "tasks").is_null());
    EXPECT_EQ(numberField(record, "count"), std::nullopt);
    // The fraction is dropped and the field still counts as set, while the text "3" above is not
    // turned into a number.
    EXPECT_EQ(integerField(record, "n"), 2);
    EXPECT_EQ(boolField(record, "done"), std::nullopt);
    EXPECT_FALSE(flagField(record, "ok"));
    EXPECT_TRUE(flagField(record, "flag"));
    EXPECT_TRUE(objectAt(record, "meta").is_null());
    // The 1 between the two texts is skipped; it does not make the whole list read as empty.
    EXPECT_EQ(textList(record, "list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(textOr(Json("not an object"), "title", "x"), "x");
}

TEST(JsonFields, EachWrongTypedFieldIsLoggedOnceAndANullNever)
{
    std::vector<std::string> lines;
    auto previous = log::setSink([&](const log::LogLine& line) {
        if (line.prefix == "[records]")
            lines.push_back(line.message);
    });
    const Json record{{"onceTitle", 5}, {"onceNote", nullptr}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(textOr(record, "onceTitle", "fallback"), "fallback");
        EXPECT_EQ(textOr(record, "onceNote", "none"), "none");
    }
    // The sink captures `lines` by reference, so it has to be replaced before that vector goes out
    // of scope.
    log::setSink(previous);
    EXPECT_EQ(lines, (std::vector<std::string>{"field `onceTitle` holds number where a text belongs; it reads as not set"}));
}

} // namespace
} // namespace zornes
