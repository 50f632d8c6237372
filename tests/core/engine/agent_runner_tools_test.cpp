// A task that wants tools moves to a tool-declaring sibling only when tools are
// offered; without any it stays a plain call on its own model.
#include "core/engine/agent_runner.hpp"

#include "scripted_gateway.hpp"

#include <gtest/gtest.h>

namespace zornes::engine::testing {
namespace {

TEST(AgentRunnerTools, ADoerMovesToAToolModelOnlyWhenToolsAreOffered)
{
    struct Case {
        const char* label;
        size_t offered;
        const char* model;
        bool toolProduced;
    };
    const std::vector<Case> cases = {
        {"no tools offered: its own model, plainly", 0, "cheap-doer", false},
        {"tools offered: the tool-declaring sibling with them", 2, "gemini-test", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedDirectory directory;
        gateway::ModelInfo cheap = directory.models[0];
        cheap.id = cheap.name = "cheap-doer";
        cheap.capabilities = {"code"};
        directory.models.push_back(cheap);
        ScriptedGateway gateway([](const RecordedCall&, gateway::GenerateOptions& options) -> boost::asio::awaitable<gateway::GenerateResult> {
            gateway::GenerateResult result = ScriptedGateway::reply("done", options);
            if (!options.tools.empty())
                result.artifacts = {gateway::GeneratedFile{"chart](x).png", {1, 2}, "image/png"}};
            co_return result;
        });
        AgentRunnerExtensions extensions;
        if (c.offered > 0)
            extensions.activeTools = [n = c.offered] {
                return std::vector<gateway::ToolDeclaration>(n, gateway::ToolDeclaration{"t", "a tool", Json::object()});
            };
        std::vector<std::string> stored;
        extensions.storeFile = [&stored](gateway::GeneratedFile file) -> boost::asio::awaitable<std::optional<std::string>> {
            stored.push_back(file.name);
            co_return "zornes://files/" + std::string(32, '7');
        };
        FakeClock clock;
        ZorneAgentRunner runner(gateway, directory, [] { return ZorneSettings{}; }, clock.sources(), extensions);
        TaskSpec task;
        task.task_id = "t1";
        task.title = "t1";
        task.description = "convert the file";
        task.execution.agent_role = "Doer";
        AgentSpec spec{"Doer", "google", "cheap-doer", 4096};
        Blackboard board;
        boost::asio::io_context io;
        Artifact artifact = runToEnd(io, runner.runTask(task, spec, board, "convert it", nullptr, {}, {}));
        ASSERT_EQ(gateway.calls().size(), 1u);
        EXPECT_EQ(gateway.calls()[0].modelId, std::optional<std::string>(c.model));
        EXPECT_EQ(gateway.calls()[0].toolCount, c.offered);
        EXPECT_EQ(artifact.meta("toolProduced").is_boolean(), c.toolProduced);
        if (c.toolProduced) {
            // The produced file is stored and listed by its address, never by its bytes; its name cannot end the link.
            const std::string address = "zornes://files/" + std::string(32, '7');
            EXPECT_EQ(stored, std::vector<std::string>{"chart](x).png"});
            EXPECT_EQ(artifact.content, "done\n\n### Executed Artifacts:\n- [chart\\]\\(x\\).png](" + address + ") — image/png\n  ![chart\\]\\(x\\).png](" + address + ")");
            EXPECT_EQ(artifact.meta("toolArtifactCount"), 1);
        } else {
            EXPECT_EQ(artifact.content, "done");
        }
    }
}

} // namespace
} // namespace zornes::engine::testing
