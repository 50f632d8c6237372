/*
 * Checks how a prompt is turned into a list of search queries with terms and flags. A shared case
 * table covers the whole plan, and separate tests cover the length cut, the limit on terms and the
 * order of the JSON keys. The year is passed in with each call, so results do not depend on the
 * date.
 */
#include "core/planning/query_planner.hpp"

#include "core/planning/case_table.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zornes::planning {
namespace {

// Keyed by angle. The lookup uses at(), which throws for an unknown angle, so a new angle needs an
// entry here.
const std::map<std::string, std::string> kRationales = {
    {"primary", "Cleaned prompt as the baseline query."},
    {"error", "Preserve quoted error text / identifiers verbatim."},
    {"official-source", "Bias toward first-party docs / API reference / release notes."},
    {"freshness", "Freshness trigger present; bias toward recent material."},
    {"verification", "Verification trigger present; bias toward primary sources."},
    {"comparison", "Comparison intent; surface alternatives and head-to-head material."},
    {"open_research", "Backfill to reach the 3-query floor."},
};

TEST(QueryPlanner, SharedCases)
{
    for (const Json& row : testing::loadCases("query_plan_cases.json")) {
        SCOPED_TRACE(row.at("name").get<std::string>());
        std::string prompt = row.at("prompt");
        QueryPlan plan = planQueries(prompt, {row.at("currentYear").get<int>()});
        EXPECT_EQ(cleanPrompt(prompt), row.at("cleaned").get<std::string>());
        // The helpers are called on their own as well as through the plan, so the two cannot drift
        // apart.
        EXPECT_EQ(classifyIntent(prompt), row.at("primaryIntent").get<std::string>());
        EXPECT_EQ(plan.originalPrompt, prompt);
        EXPECT_EQ(plan.primaryIntent, row.at("primaryIntent").get<std::string>());
        Json queries = Json::array();
        for (const PlannedQuery& query : plan.queries) {
            // Packed as query, angle and priority, the shape of the table's rows, so one
            // comparison covers content and order.
            queries.push_back(Json::array({query.query, query.angle, query.priority}));
            EXPECT_EQ(query.rationale, kRationales.at(query.angle));
        }
        EXPECT_EQ(queries, row.at("queries"));
        EXPECT_EQ(Json(plan.mustIncludeTerms), row.at("mustIncludeTerms"));
        EXPECT_EQ(Json(extractMustIncludeTerms(prompt)), row.at("mustIncludeTerms"));
        EXPECT_EQ(Json(plan.optionalTerms), row.at("optionalTerms"));
        EXPECT_EQ(plan.freshnessRequired, row.at("freshnessRequired").get<bool>());
        EXPECT_EQ(plan.citationRequired, row.at("citationRequired").get<bool>());
    }
}

TEST(QueryPlanner, LongPromptsAreCutAndEveryQueryStartsWithTheCut)
{
    std::string prompt;
    // Sixty times five characters give 300, enough to pass the cut.
    for (int i = 0; i < 60; ++i) {
        prompt += "word ";
    }
    std::string cleaned = cleanPrompt(prompt);
    // 48 words fill 240 characters; the cut ends on a blank, trimmed away.
    EXPECT_EQ(cleaned.size(), 239u);
    QueryPlan plan = planQueries(prompt, {2026});
    ASSERT_FALSE(plan.queries.empty());
    for (const PlannedQuery& query : plan.queries) {
        EXPECT_EQ(query.query.substr(0, cleaned.size()), cleaned);
    }
}

TEST(QueryPlanner, TermsStopAtTwelve)
{
    std::string prompt;
    for (int i = 0; i < 15; ++i) {
        prompt += "\"term " + std::to_string(i) + "\" ";
    }
    // Fifteen quoted terms go in and the first twelve stay, in prompt order: "term 0" to "term
    // 11".
    std::vector<std::string> terms = extractMustIncludeTerms(prompt);
    ASSERT_EQ(terms.size(), kMaxQueryTerms);
    EXPECT_EQ(terms.front(), "term 0");
    EXPECT_EQ(terms.back(), "term 11");
}

TEST(QueryPlanner, JsonKeepsTheRecordOrder)
{
    Json plan = toJson(planQueries("research", {2026}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : plan.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"originalPrompt", "primaryIntent", "queries", "mustIncludeTerms",
                                              "optionalTerms", "freshnessRequired", "citationRequired"}));
    // Nothing of the prompt "research" is left in front of the suffix, so the query is the suffix
    // alone with its leading blank, and the backfill comes first in the list.
    EXPECT_EQ(plan.at("queries").at(0),
              (Json{{"query", " explained"}, {"angle", "open_research"}, {"priority", 3},
                    {"rationale", "Backfill to reach the 3-query floor."}}));
}

} // namespace
} // namespace zornes::planning
