// Tasks routed onto the runtime's classes: the route sent, the step-downs on
// refusals, the attachments, the route record, the pre-flight and the routed
// judge calls.
#include "engine_fixture.hpp"

#include "core/engine/agent_runner.hpp"
#include "core/engine/kestrivel_task_route.hpp"
#include "core/gateway/registry/kestrivel_modes.hpp"

#include <gtest/gtest.h>

namespace zornes::engine {
namespace {

using namespace testing;
namespace asio = boost::asio;

/// The runtime's built-in modes, looked up as the registry looks them up.
class RuntimeDirectory : public ScriptedDirectory {
public:
    RuntimeDirectory()
    {
        models.clear();
        for (const auto& row : gateway::builtInKestrivelModeRows())
            models.push_back(gateway::kestrivelModeToModelInfo(row));
    }

    std::optional<gateway::ModelInfo> getModelById(const std::string& id) const override
    {
        if (!gateway::isKestrivelModelId(id))
            return ScriptedDirectory::getModelById(id);
        auto spec = gateway::parseKestrivelModeId(id);
        if (auto found = ScriptedDirectory::getModelById(spec.canonicalId))
            return found;
        return ScriptedDirectory::getModelById("kestrivel/" + spec.disposition);
    }
};

/// Refuses every call to a mode listed in `refusals` with that runtime code.
ScriptedGateway::Handler refusing(std::map<std::string, std::string> refusals,
                                  std::vector<gateway::SharedAttachments>* extras = nullptr)
{
    return [refusals, extras](const RecordedCall& call, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
        if (extras)
            extras->push_back(options.kestrivel ? options.kestrivel->attachments : nullptr);
        std::string id = call.modelId.value_or("");
        if (auto refusal = refusals.find(id); refusal != refusals.end())
            throw gateway::ProviderError(refusal->second + ": refused " + id);
        if (options.onToken)
            options.onToken("partial ");
        gateway::GenerateResult result;
        result.content = "Answer from " + id;
        result.modelId = id;
        result.provider = "kestrivel";
        result.resolvedModelId = "fake-coder";
        result.kestrivel = Json{{"resolved_mode", id}, {"decision_id", "d-7"}};
        co_return result;
    };
}

struct RunnerFixture {
    explicit RunnerFixture(ScriptedGateway::Handler handler) : gateway(std::move(handler)) {}

    Artifact runTask(const TaskSpec& task, const AgentSpec& spec, RunTaskOptions options = {})
    {
        ZorneAgentRunner runner(gateway, directory, [this] { return settings.snapshot(); }, clock.sources());
        StreamHooks hooks;
        hooks.onToken = [this](std::string_view piece) { streamed += piece; };
        hooks.onReset = [this] {
            streamed.clear();
            ++resets;
        };
        return runToEnd(io, runner.runTask(task, spec, blackboard, "Build it", signal, hooks, std::move(options)));
    }

    std::vector<std::string> sentModels() const
    {
        std::vector<std::string> out;
        for (const auto& call : gateway.calls())
            out.push_back(call.modelId.value_or(""));
        return out;
    }

    asio::io_context io;
    MemoryKeyValueStore kv;
    ZorneSettingsStore settings{kv};
    FakeClock clock;
    RuntimeDirectory directory;
    ScriptedGateway gateway;
    Blackboard blackboard;
    CancelSignal signal = CancelSource::create();
    std::string streamed;
    int resets = 0;
};

TaskSpec codeTask()
{
    TaskSpec task;
    task.task_id = "t1";
    task.title = "t1";
    task.description = "Write the parser";
    task.output.kind = "code";
    task.execution.agent_role = "Coder";
    return task;
}

const AgentSpec FAST_SPEC{"Coder", "kestrivel", "kestrivel/fast", 2048};

TEST(KestrivelTaskRouting, ARefusedRouteStepsDownAndTheRecordTellsHow)
{
    RunnerFixture f(refusing({{"kestrivel/code.fast", "class_not_ready"}}));
    Artifact artifact = f.runTask(codeTask(), FAST_SPEC);
    EXPECT_EQ(f.sentModels(), (std::vector<std::string>{"kestrivel/code.fast", "kestrivel/code.auto"}));
    EXPECT_EQ(artifact.content, "Answer from kestrivel/code.auto");
    EXPECT_EQ(f.resets, 1);
    EXPECT_EQ(f.streamed, "partial ");
    const Json& meta = artifact.metadata;
    EXPECT_EQ(meta["modelUsed"], "kestrivel/code.auto");
    EXPECT_EQ(meta["providerUsed"], "kestrivel");
    const Json& record = meta["kestrivel"];
    EXPECT_EQ(record["requested"], "kestrivel/fast");
    EXPECT_EQ(record["routed"], "kestrivel/code.auto");
    EXPECT_EQ(record["class"], "code");
    EXPECT_EQ(record["reasons"], Json::array({"code deliverable \u2192 code"}));
    ASSERT_EQ(record["stepDowns"].size(), 1u);
    EXPECT_EQ(record["stepDowns"][0]["code"], "class_not_ready");
    EXPECT_EQ(record["stepDowns"][0]["from"], "kestrivel/code.fast");
    EXPECT_EQ(record["winningModel"], "fake-coder");
    EXPECT_EQ(record["decisionId"], "d-7");
}

TEST(KestrivelTaskRouting, TheRefusalStandsOnceTheLadderEnds)
{
    RunnerFixture f(refusing({{"kestrivel/code.fast", "class_not_ready"},
                              {"kestrivel/code.auto", "class_not_ready"},
                              {"kestrivel/auto", "class_not_ready"}}));
    try {
        f.runTask(codeTask(), FAST_SPEC);
        FAIL() << "the task should fail";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "class_not_ready: refused kestrivel/auto");
    }
    EXPECT_EQ(f.sentModels(), (std::vector<std::string>{"kestrivel/code.fast", "kestrivel/code.auto", "kestrivel/auto"}));
}

TEST(KestrivelTaskRouting, WithoutRoutingTheModeIsSentAsItIs)
{
    RunnerFixture f(refusing({{"kestrivel/fast", "class_not_ready"}}));
    ASSERT_TRUE(f.settings.patch(Json{{"kestrivelDagRoutingEnabled", false}}));
    EXPECT_THROW(f.runTask(codeTask(), FAST_SPEC), gateway::ProviderError);
    EXPECT_EQ(f.sentModels(), std::vector<std::string>{"kestrivel/fast"});
}

TEST(KestrivelTaskRouting, ACancelledCallIsNotSteppedDown)
{
    RunnerFixture f([](const RecordedCall&, gateway::GenerateOptions&) -> asio::awaitable<gateway::GenerateResult> {
        throw gateway::CancelledError();
        co_return gateway::GenerateResult{};
    });
    EXPECT_THROW(f.runTask(codeTask(), FAST_SPEC), gateway::CancelledError);
    EXPECT_EQ(f.gateway.calls().size(), 1u);
}

TEST(KestrivelTaskRouting, TheRunsAttachmentsRideLeafTasksOnlyAsOneSharedBuffer)
{
    std::vector<gateway::SharedAttachments> sent;
    RunnerFixture f(refusing({}, &sent));
    RunTaskOptions options;
    options.kestrivelAttachments = std::make_shared<const Json>(
        Json::array({Json{{"kind", "image"}, {"url", "data:image/png;base64," + std::string(4096, 'A')}}}));
    f.runTask(codeTask(), FAST_SPEC, options);
    f.runTask(codeTask(), FAST_SPEC, options);
    TaskSpec kept = codeTask();
    kept.inputs.from_user_prompt = false;
    f.runTask(kept, FAST_SPEC, options);
    ASSERT_EQ(sent.size(), 3u);
    // Every leaf's call carries the very list the run holds, not a copy of its bytes.
    const std::string& url = options.kestrivelAttachments->at(0).at("url").get_ref<const std::string&>();
    for (std::size_t leaf = 0; leaf < 2; ++leaf) {
        SCOPED_TRACE(leaf);
        ASSERT_TRUE(sent[leaf]);
        EXPECT_EQ(sent[leaf].get(), options.kestrivelAttachments.get());
        EXPECT_EQ(sent[leaf]->at(0).at("url").get_ref<const std::string&>().data(), url.data());
    }
    EXPECT_FALSE(sent[2]);
    // With media attached the runtime detects the class itself.
    EXPECT_EQ(f.sentModels(), (std::vector<std::string>{"kestrivel/fast", "kestrivel/fast", "kestrivel/code.fast"}));
}

TEST(KestrivelTaskRouting, PlansUseTheRuntimeWhenASpecOrOverrideNamesIt)
{
    Plan plan = makePlan({{"a"}});
    EXPECT_FALSE(planUsesKestrivel(plan));
    (*plan.tasks[0]).model_override = "kestrivel-deep";
    EXPECT_TRUE(planUsesKestrivel(plan));
    plan.tasks[0]->model_override.reset();
    plan.agent_specs[0].provider = "kestrivel";
    EXPECT_TRUE(planUsesKestrivel(plan));
}

TEST(KestrivelTaskRouting, ThePreflightSnapshotsTheModesAndTheRunDropsItsAttachments)
{
    EngineFixture fixture;
    int refreshes = 0;
    std::vector<std::string> cleared;
    auto rows = gateway::builtInKestrivelModeRows();
    rows[2].availability = "unavailable";
    EngineRuntime runtime{
        .modeRows = [rows] { return rows; },
        .refreshModes = [&refreshes](CancelSignal) -> asio::awaitable<void> {
            ++refreshes;
            throw std::runtime_error("runtime away");
            co_return;
        },
        .baseUrl = [] { return std::string("http://127.0.0.1:8088/v1"); },
        .runAttachments = [](const std::string&) { return gateway::SharedAttachments(); },
        .clearRunAttachments = [&cleared](const std::string& runId) { cleared.push_back(runId); }};
    RunTimings fast{std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(1),
        std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(4)};
    EngineDeps deps{fixture.gateway, fixture.directory, [&fixture] { return fixture.settings.snapshot(); }, fixture.control,
        fixture.clock.sources(), fast};
    deps.runtime = runtime;
    ZorneService service(deps);
    Plan plan = makePlan({{"a"}});
    plan.agent_specs[0].provider = "kestrivel";
    RunResult result = runToEnd(fixture.io, service.run(std::move(plan), "Write", RunSpawnOptions{true, 5}, RunOptions{}));
    EXPECT_EQ(refreshes, 1);
    const Json& snapshot = result.plan.meta("kestrivel")["snapshot"];
    EXPECT_EQ(snapshot["routable"].size(), 17u);
    EXPECT_EQ(snapshot["unavailable"][0]["id"], "kestrivel/deep");
    EXPECT_EQ(snapshot["baseUrl"], "http://127.0.0.1:8088/v1");
    EXPECT_EQ(cleared, std::vector<std::string>{"run-1"});
    EXPECT_EQ(kestrivelPreflightLine(runtime::snapshotKestrivelModes(rows, "", 0), 2, false),
        "Kestrivel pre-flight: 17 routable mode(s), 1 unavailable (deep), 2 media attachment(s) riding leaf tasks "
        "\u2014 DAG routing OFF, every task uses its routed mode as-is.");
}

TEST(KestrivelTaskRouting, JudgeCallsWithoutAModelAreRoutedByShape)
{
    RuntimeDirectory directory;
    MemoryKeyValueStore kv;
    ZorneSettingsStore store{kv};
    EngineRuntime runtime;
    ZorneSettings settings = store.snapshot();
    EXPECT_EQ(routedKestrivelCallModel(directory, settings, runtime, gateway::AppMode::CODE_GEN, "judge"), "kestrivel/judge.auto");
    settings.kestrivelJudgeFusionEnabled = true;
    EXPECT_EQ(routedKestrivelCallModel(directory, settings, runtime, gateway::AppMode::CODE_GEN, "judge"), "kestrivel/judge.fusion");
    settings.kestrivelDagRoutingEnabled = false;
    EXPECT_EQ(routedKestrivelCallModel(directory, settings, runtime, gateway::AppMode::CODE_GEN, "judge"), std::nullopt);
    ScriptedDirectory hosted;
    settings.kestrivelDagRoutingEnabled = true;
    EXPECT_EQ(routedKestrivelCallModel(hosted, settings, runtime, gateway::AppMode::CODE_GEN, "judge"), std::nullopt);
}

} // namespace
} // namespace zornes::engine
