// A task whose model cannot be called is answered by the legacy fallback with
// its own model and key, over the real wire to the loopback fake provider: the
// plain call and the tool chat, chunked tasks included; without the fallback's
// key the task fails with that cause.
#include "provider_fixture.hpp"

#include "core/chunked/chunked_host.hpp"
#include "core/engine/agent_runner.hpp"
#include "core/gateway/generate/legacy_tool_client.hpp"
#include "core/services/legacy_fallback.hpp"

#include <gtest/gtest.h>

namespace zornes::engine::testing {
namespace {

constexpr const char* LEGACY_KEY = "legacy-key-0123";
constexpr const char* LEGACY_PATH = "/v1beta/models/gemini-1.5-flash:generateContent";

fakes::ScriptedResponse answerInGemini(const fakes::RecordedRequest&)
{
    return fakes::ScriptedResponse::json(200, fakes::geminiReply("Fallback answer.", fakes::FakeUsage{5, 5}, {}));
}

struct LegacyRunner {
    LegacyRunner() : fix(answerInGemini, {})
    {
        task.task_id = "task-plain";
        task.title = "Bridge notes";
        task.description = "Write notes on bridges";
        task.output.kind = "markdown";
        task.execution.agent_role = "Architect";
    }

    Artifact run()
    {
        AgentRunnerExtensions extensions;
        extensions.legacy = services::legacyFallbackOf(legacy);
        extensions.chunked = &chunked;
        extensions.activeTools = [] {
            return std::vector<gateway::ToolDeclaration>{gateway::ToolDeclaration{"t", "a tool", Json::object()}};
        };
        ZorneAgentRunner runner(fix.gateway, fix.directory, [this] { return fix.settings.snapshot(); }, fix.sources,
            extensions);
        return runToEnd(fix.io, runner.runTask(task, AgentSpec{"Architect", "openai", "gpt-5", 4096}, Blackboard{},
                                    "Write about bridges", nullptr, {}, {}));
    }

    ProviderFixture fix;
    gateway::LegacyToolClient legacy{gateway::LegacyToolClientDeps{
        .registry = fix.registry,
        .kv = &fix.kv,
        .http = gateway::ProviderHttp{fix.http, &fix.sources, fix.recordWait},
        .endpoints = [this] { return gateway::ProviderEndpoints{.google = fix.fake.baseUrl() + "/v1beta"}; }}};
    chunked::ChunkedEngineHost chunked{fix.io.get_executor(), fix.sources, fix.kv, nullptr};
    TaskSpec task;
};

TEST(LegacyDispatch, ATaskWhoseModelCannotBeCalledIsAnsweredByTheFallback)
{
    struct Case {
        const char* label;
        const char* role;
        bool allowMarkovian;
        /// How the fallback's system instruction begins.
        const char* instruction;
        bool toolProduced;
    };
    const std::vector<Case> cases = {
        {"plain task", "Architect", false, "You are an expert software architect and developer.", false},
        {"chunked task", "Architect", true, "You are an expert software architect and developer.", false},
        {"tool task", "Doer", false, "You are a zorne agent with role: Doer.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LegacyRunner r;
        r.fix.registry.setApiKey(gateway::LEGACY_KEY_ID, LEGACY_KEY);
        r.task.execution.agent_role = c.role;
        r.task.execution.allow_markovian = c.allowMarkovian;
        Artifact artifact = r.run();
        EXPECT_EQ(artifact.content, "Fallback answer.");
        EXPECT_EQ(artifact.meta("toolProduced").is_boolean(), c.toolProduced);

        const auto requests = r.fix.fake.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, LEGACY_PATH);
        EXPECT_EQ(requests[0].header("x-goog-api-key"), LEGACY_KEY);
        const Json body = requests[0].json();
        const std::string system = body.at("systemInstruction").at("parts")[0].at("text");
        EXPECT_TRUE(system.starts_with(c.instruction)) << system.substr(0, 120);
        const std::string user = body.at("contents").back().at("parts")[0].at("text");
        if (c.toolProduced) {
            EXPECT_TRUE(system.ends_with("Always return a summary of what you did.")) << system;
            EXPECT_TRUE(user.starts_with("USER PROMPT: Write about bridges")) << user.substr(0, 120);
        } else {
            // The task's own system prompt is the context; its user turn is the request.
            EXPECT_TRUE(user.starts_with("CONTEXT/INSTRUCTIONS:\nYou are a zorne agent with role: Architect.")) << user.substr(0, 120);
            EXPECT_NE(user.find("\n\nUSER REQUEST:\nUSER PROMPT: Write about bridges"), std::string::npos) << user;
        }
    }
}

TEST(LegacyDispatch, WithoutTheFallbacksKeyTheTaskFailsWithThatCause)
{
    LegacyRunner r;
    try {
        r.run();
        FAIL() << "the task did not fail";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.code(), "provider_error");
        EXPECT_EQ(std::string(e.what()), gateway::missingKeyMessage("Google"));
    }
    EXPECT_EQ(r.fix.fake.requestCount(), 0u);
}

} // namespace
} // namespace zornes::engine::testing
