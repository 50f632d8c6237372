#include "core/planning/planning_methods.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace zornes::planning {
namespace {

namespace asio = boost::asio;

class PlanningMethods : public ::testing::Test {
protected:
    PlanningMethods()
    {
        // 2026-07-01T12:00:00Z
        installPlanningMethods(m_methods, Sources{[] { return int64_t{1782907200000}; }, [] { return 0.5; }});
    }

    Result<Json> call(const std::string& name, Json params)
    {
        asio::io_context context;
        auto future = asio::co_spawn(context, m_methods.call(name, std::move(params)), asio::use_future);
        context.run();
        return future.get();
    }

    core::MethodRegistry m_methods;
};

TEST_F(PlanningMethods, AnswersTheComposer)
{
    struct Row {
        std::string method;
        Json params;
        Json answer;
    };
    const std::vector<Row> rows = {
        {"planning.detectIntent", {{"text", "variants of a game"}}, {{"mode", "ZORNE"}, {"confidence", 2.0 / 3}}},
        {"planning.detectIntent", {{"text", "   "}}, {{"mode", nullptr}, {"confidence", 0}}},
        {"planning.parseCount", {{"text", "make 12 landing pages"}}, {{"count", 12}}},
        {"planning.parseCount", {{"text", "Explain recursion"}}, {{"count", nullptr}}},
        {"planning.analyzePrompt",
         {{"prompt", "Give me 3 variants of a landing page @format:markdown"}},
         {{"intent", {{"mode", "ZORNE"}, {"confidence", 1}}},
          {"count", 3},
          {"needsTool", false},
          {"medium", "markdown"},
          {"formats", {"markdown"}}}},
        {"planning.analyzePrompt",
         {{"prompt", "Summarise the notes @format:docx"}},
         {{"intent", {{"mode", nullptr}, {"confidence", 0}}},
          {"count", nullptr},
          {"needsTool", true},
          {"medium", "markdown"},
          {"formats", {"docx"}}}},
        {"planning.attachmentBlock",
         {{"attachments", Json::array({{{"name", "a.png"}, {"type", "image/png"}, {"size", 10}, {"text", nullptr}}})}},
         {{"block", "\nATTACHED FILES MANIFEST:\n- a.png (image/png, 10 B)\n\nWhen you need to pass an attached file "
                    "to a tool, reference it by exact name from the manifest above (e.g. `{ \"name\": \"report.pdf\" "
                    "}`). The runtime materializes it."}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method + " " + row.params.dump());
        Result<Json> answer = call(row.method, row.params);
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        EXPECT_EQ(*answer, row.answer);
    }
}

TEST_F(PlanningMethods, QueryPlanTakesTheYearFromTheClockUnlessGiven)
{
    Result<Json> fromClock = call("planning.queryPlan", {{"prompt", "latest Node release notes"}});
    ASSERT_TRUE(fromClock.has_value());
    EXPECT_EQ(fromClock->at("queries").at(2).at("query"), "latest Node release notes latest 2026");
    Result<Json> given = call("planning.queryPlan", {{"prompt", "latest Node release notes"}, {"currentYear", 2030}});
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->at("queries").at(2).at("query"), "latest Node release notes latest 2030");
}

TEST_F(PlanningMethods, ModesAndBadParameters)
{
    Result<Json> modes = call("planning.intentModes", Json::object());
    ASSERT_TRUE(modes.has_value());
    EXPECT_EQ(modes->at("modes").size(), 107u);
    EXPECT_EQ(modes->at("modes").at(0), (Json{{"id", "CODE"}, {"color", "#3B82F6"}, {"hud", "CODE"}}));
    EXPECT_EQ(modes->at("defaultColor"), "#94A3B8");

    Result<Json> missing = call("planning.detectIntent", Json::object());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "bad_request");
}

} // namespace
} // namespace zornes::planning
