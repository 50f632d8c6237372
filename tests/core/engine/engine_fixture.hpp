/*
 * Turns short task lists into plans and runs them through one service that is built on first use.
 * makePlan expands each entry into a task spec and its edges, run drives the service's coroutine
 * to its end on io, and status looks up one task in the result. The remaining parts are public so
 * that a test can script them. Set timings, verifier, spawnEngine and forager before the first
 * service() or run() call, because they are handed over at that point.
 */
#pragma once
// Shared set-up of the engine's end-to-end tests: a plan builder, settings in
// memory, run control, the scripted gateway and directory, a fake clock and
// the run driver wired to them.

#include "scripted_gateway.hpp"

#include "core/engine/run_control.hpp"
#include "core/engine/zorne_service.hpp"
#include "core/engine/zorne_settings.hpp"
#include "core/foundation/memory_key_value_store.hpp"

#include <boost/asio/io_context.hpp>

namespace zornes::engine::testing {

struct PlanTask {
    std::string id;
    std::vector<std::string> dependsOn = {};
    std::vector<std::string> inputs = {};
    std::string kind = "markdown";
    int priority = 3;
};

// The tasks share one role, bound by the single agent spec below, and the edges mirror depends_on.
// For example, {{"a"}, {"b", {"a"}}} gives the edge a to b and max_agents 2.
inline Plan makePlan(const std::vector<PlanTask>& tasks, std::string model = "gemini-test")
{
    Plan plan;
    plan.run_id = "run-1";
    for (const auto& t : tasks) {
        auto spec = std::make_shared<TaskSpec>();
        spec->task_id = t.id;
        spec->title = t.id;
        spec->description = "Work on " + t.id;
        spec->output.kind = t.kind;
        spec->execution.agent_role = "Researcher";
        spec->execution.priority = t.priority;
        spec->depends_on = t.dependsOn;
        // Without inputs the optional list stays unset rather than becoming an empty list.
        if (!t.inputs.empty())
            spec->inputs.from_blackboard = t.inputs;
        for (const auto& dep : t.dependsOn)
            plan.edges.push_back({dep, t.id});
        plan.tasks.push_back(spec);
    }
    plan.agent_specs.push_back(AgentSpec{"Researcher", "google", std::move(model), 4096});
    // Plan validation wants max_agents to be at least the task count, so the cap is set to exactly
    // that.
    plan.constraints.max_agents = static_cast<int64_t>(tasks.size());
    return plan;
}

// Independent tasks numbered from 001, so variants(2) gives task-variant-001 and task-variant-002.
// Tests also use the last digit to tell them apart.
inline std::vector<PlanTask> variants(int n)
{
    std::vector<PlanTask> out;
    for (int i = 1; i <= n; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "task-variant-%03d", i);
        out.push_back({id});
    }
    return out;
}

/// Answers every call with "Output of <title>", a rationale block for syntheses, streaming when asked.
inline ScriptedGateway::Handler echoHandler()
{
    return [](const RecordedCall& call, gateway::GenerateOptions& options) -> boost::asio::awaitable<gateway::GenerateResult> {
        std::string content = "Output of " + titleOf(call) + ".";
        if (call.system.starts_with("You are a synthesis agent"))
            content += "\n<<<MERGE_RATIONALE>>>\nKept the strongest parts.\n<<<END_MERGE_RATIONALE>>>";
        if (options.onToken) {
            options.onToken("Output ");
            options.onToken("of ...");
            // Long enough for a coalesced update to show the streamed text.
            co_await modelDelay(std::chrono::milliseconds(3), options.signal);
        }
        co_return ScriptedGateway::reply(content, options);
    };
}

struct EngineFixture {
    explicit EngineFixture(ScriptedGateway::Handler handler = echoHandler()) : gateway(std::move(handler)) {}

    ZorneService& service()
    {
        // Settings go in as a callback, so a snapshot is taken whenever the engine asks and not
        // once at construction.
        if (!m_service)
            m_service = std::make_unique<ZorneService>(EngineDeps{gateway, directory, [this] { return settings.snapshot(); },
                control, clock.sources(), timings, roles, verifier, spawnEngine, extensions, nullptr, forager});
        return *m_service;
    }

    RunResult run(Plan plan, RunOptions options = {}, RunSpawnOptions spawn = {true, 5})
    {
        return runToEnd(io, service().run(std::move(plan), "Write about bridges", spawn, std::move(options)));
    }

    // A task without a state gives "none", so a wrong id fails the comparison instead of reading
    // past the list.
    std::string status(const RunResult& result, const std::string& id) const
    {
        for (const auto& [taskId, state] : result.taskStates)
            if (taskId == id)
                return std::string(toString(state.status));
        return "none";
    }

    boost::asio::io_context io;
    MemoryKeyValueStore kv;
    // Bound to kv, which must therefore be declared first.
    ZorneSettingsStore settings{kv};
    RunControl control;
    FakeClock clock;
    ScriptedDirectory directory;
    ScriptedGateway gateway;
    /// Read when the service is first made.
    RunTimings timings{std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(1),
        std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(4)};
    RunVerifier* verifier = nullptr;
    SpawnEngine* spawnEngine = nullptr;
    RunForager* forager = nullptr;
    /// The dynamic roles spawned tasks are bound with.
    RoleRegistry roles;
    AgentRunnerExtensions extensions;

private:
    // Declared last, so it is destroyed first, while the parts it was built from still exist.
    std::unique_ptr<ZorneService> m_service;
};

} // namespace zornes::engine::testing
