/*
 * Checks three prompt readers against JSON case tables: the count a prompt asks for, whether it
 * needs a tool, and its output medium. Each row's name goes into the failure trace, so cases can
 * be added to the tables without touching this code.
 */
#include "core/planning/html_intent.hpp"
#include "core/planning/requested_count.hpp"
#include "core/planning/tool_need.hpp"

#include "core/planning/case_table.hpp"

#include <gtest/gtest.h>

namespace zornes::planning {
namespace {

TEST(PromptReaders, RequestedCount)
{
    for (const Json& row : testing::loadCases("count_cases.json")) {
        SCOPED_TRACE(row.at("name").get<std::string>());
        std::optional<int> count = parseRequestedCount(row.at("text").get<std::string>());
        // Null in the table stands for no count found, which the reader must report as an empty
        // optional and not as 0.
        if (row.at("count").is_null()) {
            EXPECT_EQ(count, std::nullopt);
        } else {
            EXPECT_EQ(count, row.at("count").get<int>());
        }
    }
}

TEST(PromptReaders, ToolNeed)
{
    for (const Json& row : testing::loadCases("tool_need_cases.json")) {
        SCOPED_TRACE(row.at("name").get<std::string>());
        EXPECT_EQ(detectToolNeed(row.at("prompt").get<std::string>()), row.at("needsTool").get<bool>());
    }
}

TEST(PromptReaders, HtmlIntent)
{
    for (const Json& row : testing::loadCases("html_cases.json")) {
        SCOPED_TRACE(row.at("name").get<std::string>());
        EXPECT_EQ(detectHtmlIntent(row.at("prompt").get<std::string>()), row.at("medium").get<std::string>());
    }
}

} // namespace
} // namespace zornes::planning
