// The executor refuses a call that leaves out what its tool's declaration requires, for every tool,
// before the operation runs.
#include "core/tools/agent_tool_executor.hpp"
#include "core/tools/tool_declarations.hpp"

#include "core/foundation/result.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

namespace zornes::tools {
namespace {

/// An executor whose every declared tool only records that it ran.
struct RecordingTools {
    AgentToolExecutor executor;
    // Names in the order their operations ran, kept across calls, so a test can check a whole
    // series at its end.
    std::vector<std::string> ran;

    // The operations capture this, so an instance must stay where it was built: a copy's
    // operations would still record into the original.
    RecordingTools()
    {
        for (const auto& declaration : allToolDeclarations())
            executor.operations()[declaration.name] = [this, name = declaration.name](Json, CancelSignal)
                -> boost::asio::awaitable<gateway::ToolOutput> {
                ran.push_back(name);
                co_return gateway::ToolOutput{};
            };
    }

    /// The error of the call, or empty when it ran.
    std::string call(const std::string& type, Json payload)
    {
        // A refusal arrives as an exception, and its text becomes the return value. An empty
        // string therefore means that the operation ran to its end.
        try {
            fakes::runAsync([&](auto) -> boost::asio::awaitable<gateway::ToolOutput> {
                auto running = executor.executeTask(gateway::ToolTask{type, std::move(payload), nullptr});
                co_return co_await std::move(running);
            });
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
};

TEST(AgentToolExecutor, ACallWithoutItsRequiredArgumentsNamesThemAndRunsNothing)
{
    RecordingTools tools;
    struct Case {
        const char* type;
        Json payload;
        const char* error;
    };
    // A null argument counts as missing, but a zero does not: image_crop is given x as 0, and the
    // error names just y, width and height. One missing name takes the singular wording, several
    // the plural with "and" before the last.
    const std::vector<Case> cases = {
        {"pptx_generate", Json::object(), "The argument \"sections\" is missing: pptx_generate needs it, so nothing was run."},
        {"pptx_generate", Json{{"title", "Deck"}, {"sections", nullptr}},
         "The argument \"sections\" is missing: pptx_generate needs it, so nothing was run."},
        {"image_crop", Json{{"input", {{"name", "a.png"}}}, {"x", 0}},
         "The arguments \"y\", \"width\" and \"height\" are missing: image_crop needs them, so nothing was run."},
        {"document_generate", Json{{"title", "Report"}},
         "The arguments \"format\" and \"sections\" are missing: document_generate needs them, so nothing was run."},
        {"web_fetch", Json::object(), "The argument \"url\" is missing: web_fetch needs it, so nothing was run."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(tools.call(c.type, c.payload), c.error);
    }
    // Every declared tool, called with nothing, is refused unless it requires nothing.
    for (const auto& declaration : allToolDeclarations()) {
        SCOPED_TRACE(declaration.name);
        const bool requiresSome = !declaration.parameters.at("required").empty();
        // The call's text is empty exactly when the tool ran, which must match an empty required
        // list.
        EXPECT_EQ(tools.call(declaration.name, Json::object()).empty(), !requiresSome);
    }
    // This covers the table and the loop together. A declaration that requires nothing would run
    // in the loop and be recorded here, so this line also expects each declared tool to require
    // something.
    EXPECT_TRUE(tools.ran.empty());
}

TEST(AgentToolExecutor, ACallWithItsRequiredArgumentsRunsAndCsvDataStandsInForCsvContent)
{
    RecordingTools tools;
    // An empty array is present, unlike null, so the call goes through.
    EXPECT_EQ(tools.call("pptx_generate", Json{{"sections", Json::array()}}), "");
    EXPECT_EQ(tools.call("chart_generate", Json{{"csvData", "a,b\n1,2\n"}, {"chartType", "bar"}}), "");
    EXPECT_EQ(tools.call("data_analysis", Json{{"csvData", "a\n1\n"}}), "");
    EXPECT_EQ(tools.ran, (std::vector<std::string>{"pptx_generate", "chart_generate", "data_analysis"}));
}

} // namespace
} // namespace zornes::tools
