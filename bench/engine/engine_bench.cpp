// The engine's own time and memory per task: a plan of N variant tasks runs
// through the worker pool, the merged document, the merge tree and the final
// synthesis against a gateway that answers at once. Waits are shortened to
// 1 ms so the figures are the engine's CPU cost on the core thread. A second
// benchmark runs the same plans with verification off and on, and a third grades the
// population with a rule verifier and, when asked, evolves one generation (selection,
// breeding through the gateway, offspring, regrading).

#include "scripted_gateway.hpp"
#include "evolution/rule_verifier.hpp"

#include "core/engine/run_control.hpp"
#include "core/engine/zorne_service.hpp"
#include "core/engine/zorne_settings.hpp"
#include "core/evolution/zorne_spawn_decision_engine.hpp"
#include "core/fitness/zorne_verifier.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/memory_key_value_store.hpp"

#include "common/counting_allocator.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

namespace zornes::engine {
namespace {

using bench::g_live;
using bench::g_peak;
using bench::g_total;

namespace asio = boost::asio;
using testing::RecordedCall;
using testing::ScriptedGateway;

// CPU time of the calling thread alone: time spent waiting on timers adds nothing, and neither
// does work done on other threads. 2 s and 500,000,000 ns give 2.5.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Gives `n` tasks with ids padded to three digits, `task-variant-001` onwards.
// `gradeOddVariantsDown` relies on that prefix and on the number coming last, so change the two
// together.
Plan variantPlan(int n)
{
    Plan plan;
    plan.run_id = "bench-run";
    for (int i = 1; i <= n; ++i) {
        auto task = std::make_shared<TaskSpec>();
        char id[32];
        std::snprintf(id, sizeof id, "task-variant-%03d", i);
        task->task_id = id;
        task->title = id;
        task->description = "Write variant " + std::to_string(i) + " of the answer from its own angle.";
        task->execution.agent_role = "Researcher";
        plan.tasks.push_back(task);
    }
    // The role name has to equal the `agent_role` set on the tasks above.
    plan.agent_specs.push_back(AgentSpec{"Researcher", "google", "gemini-test", 4096});
    // As many agents as tasks, so this limit holds back none of the variants.
    plan.constraints.max_agents = n;
    return plan;
}

/// Runs the plan of `n` variants per iteration, graded by `verifier` when one is given.
void measureRuns(benchmark::State& state, int n, RunVerifier* verifier)
{
    // Drops log lines during the runs, so writing them costs nothing in the figures. The sink
    // returned here is put back at the end.
    auto previousSink = log::setSink([](const log::LogLine&) {});
    ScriptedGateway gateway([](const RecordedCall& call, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
        std::string content = "A paragraph of the answer for " + testing::titleOf(call) + ". It states one claim clearly. "
                              "It gives one example of the claim.";
        co_return ScriptedGateway::reply(std::move(content), options);
    });
    testing::ScriptedDirectory directory;
    MemoryKeyValueStore kv;
    ZorneSettingsStore settings(kv);
    (void)settings.patch(Json{{"concurrencyMax", 64}});
    RunControl control;
    RunTimings fast{std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(1),
        std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(4)};
    // The settings lambda refers to `settings`, and the other arguments are locals too. All are
    // declared before `service`, so they are destroyed after it; keep that order.
    EngineDeps deps{gateway, directory, [&] { return settings.snapshot(); }, control, Sources::system(), fast};
    deps.verifier = verifier;
    ZorneService service(std::move(deps));

    // One run first, untimed, as the peer warms up too: the figures are of a process already running.
    {
        asio::io_context io;
        benchmark::DoNotOptimize(testing::runToEnd(io, service.run(variantPlan(n), "Explain suspension bridges",
                                                        RunSpawnOptions{true, 5}, RunOptions{})));
    }
    double cpu = 0;
    int64_t tasks = 0;
    int64_t peakBytes = 0;
    int64_t allocated = 0;
    for (auto _ : state) {
        asio::io_context io;
        // Built before the readings below, so making the plan counts in neither the CPU time nor
        // the allocation figures. Its bytes are already part of `liveBefore`.
        Plan plan = variantPlan(n);
        int64_t liveBefore = g_live.load();
        // Lowers the peak to what is live now, so the later difference is this run's growth alone.
        // With 10 MiB live here and a peak of 14 MiB, the run needed 4 MiB. The counters cover the
        // whole process, so allocations on other threads would show up too.
        g_peak = liveBefore;
        int64_t totalBefore = g_total.load();
        double start = threadCpuSeconds();
        RunResult result = testing::runToEnd(io, service.run(std::move(plan), "Explain suspension bridges", RunSpawnOptions{true, 5},
                                                    RunOptions{}));
        cpu += threadCpuSeconds() - start;
        // Counts the tasks in the plan the run hands back, not `n`, so tasks added during the run
        // share the cost.
        tasks += static_cast<int64_t>(result.plan.tasks.size());
        // Keeps the largest growth of any iteration, whereas `cpu`, `tasks` and `allocated` are
        // sums over them.
        peakBytes = std::max(peakBytes, g_peak.load() - liveBefore);
        allocated += g_total.load() - totalBefore;
        // A run that stopped early would look cheap, so a missing synthesis is reported as an
        // error.
        if (!result.blackboard.contains("__synthesis__"))
            state.SkipWithError("run made no synthesis");
        if (verifier && !result.telemetry.fitness_counts)
            state.SkipWithError("run was not verified");
        benchmark::DoNotOptimize(result);
    }
    state.counters["tasks"] = static_cast<double>(tasks) / static_cast<double>(state.iterations());
    state.counters["cpu_us_per_task"] = cpu * 1e6 / static_cast<double>(tasks);
    // The peak belongs to one iteration, so it is divided by the average tasks of an iteration;
    // the sums around it are divided by the tasks of all iterations. With 350 tasks over 5
    // iterations and a peak of 7,000 KiB, that is 7,000 / 70 = 100 KiB per task.
    state.counters["peak_KiB_per_task"] = static_cast<double>(peakBytes) / 1024.0 / (static_cast<double>(tasks) / static_cast<double>(state.iterations()));
    state.counters["alloc_KiB_per_task"] = static_cast<double>(allocated) / 1024.0 / static_cast<double>(tasks);
    log::setSink(previousSink);
}

/// Fails the odd-numbered variants, so that evolution has parents and room to improve.
evolution::testing::RuleVerdict gradeOddVariantsDown(const Artifact& artifact)
{
    // The last digit settles whether a decimal number is odd, whatever its length:
    // `task-variant-013` ends in 3 and fails, `task-variant-120` ends in 0 and passes. Tasks with
    // other ids pass.
    const bool odd = artifact.task_id.starts_with("task-variant-") && (artifact.task_id.back() - '0') % 2 == 1;
    return odd ? evolution::testing::RuleVerdict{"fail", "odd variant"} : evolution::testing::RuleVerdict{"pass", ""};
}

// The first argument is the number of variants, the second switches evolution on. Verifier and
// spawner are installed either way and only `maxGenerations` differs, so comparing the two shows
// what the extra generation costs. No untimed run comes first, unlike in `measureRuns`.
void BM_EngineEvolution(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const bool evolve = state.range(1) != 0;
    auto previousSink = log::setSink([](const log::LogLine&) {});
    ScriptedGateway gateway([](const RecordedCall& call, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
        std::string content;
        // Breeding requests are told apart by how their system prompt opens, and get a JSON list
        // of three ideas. This text has to match the prompt the engine sends, or the breeder would
        // receive the prose paragraph instead.
        if (call.system.starts_with("You are a zorne BREEDER"))
            content = R"([{"angle":"Bridge as a story","mechanic":"Timeline"},{"angle":"Bridge as numbers","mechanic":"Tables"},)"
                      R"({"angle":"Bridge as a walk","mechanic":"Route"}])";
        else
            content = "A paragraph of the answer for " + testing::titleOf(call) + ". It states one claim clearly. "
                      "It gives one example of the claim.";
        co_return ScriptedGateway::reply(std::move(content), options);
    });
    testing::ScriptedDirectory directory;
    MemoryKeyValueStore kv;
    ZorneSettingsStore settings(kv);
    (void)settings.patch(Json{{"concurrencyMax", 64}, {"maxGenerations", evolve ? 1 : 0}});
    RunControl control;
    RunTimings fast{std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(1),
        std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(4)};
    evolution::testing::RuleVerifier verifier(gradeOddVariantsDown);
    evolution::ZorneSpawnDecisionEngine spawner(evolution::OffspringDeps{[&] { return settings.snapshot(); }, {}});
    // The values go in by position: the empty braces fill the place between the timings and the
    // verifier.
    ZorneService service(EngineDeps{gateway, directory, [&] { return settings.snapshot(); }, control, Sources::system(), fast, {},
        &verifier, &spawner});

    double cpu = 0;
    int64_t tasks = 0;
    for (auto _ : state) {
        asio::io_context io;
        double start = threadCpuSeconds();
        // The plan is built within the CPU reading here, so its cost is part of the figure.
        RunResult result = testing::runToEnd(io, service.run(variantPlan(n), "Explain suspension bridges", RunSpawnOptions{true, 5},
                                                    RunOptions{}));
        cpu += threadCpuSeconds() - start;
        tasks += static_cast<int64_t>(result.plan.tasks.size());
        // The starting population counts as a generation, so one evolved generation makes two
        // entries.
        if (evolve && result.telemetry.generations.size() < 2)
            state.SkipWithError("run evolved no generation");
        benchmark::DoNotOptimize(result);
    }
    state.counters["tasks"] = static_cast<double>(tasks) / static_cast<double>(state.iterations());
    state.counters["cpu_us_per_task"] = cpu * 1e6 / static_cast<double>(tasks);
    log::setSink(previousSink);
}

void BM_EngineRun(benchmark::State& state)
{
    measureRuns(state, static_cast<int>(state.range(0)), nullptr);
}

/// The same runs with the verifier installed (second argument 1): pre-merge leaf
/// grading, the verification of generation 1 and the judge tie-break on its passes.
void BM_EngineRunVerification(benchmark::State& state)
{
    // Constructed in both cases, but handed over only when the second argument is not 0.
    fitness::ZorneVerifier verifier({});
    measureRuns(state, static_cast<int>(state.range(0)), state.range(1) ? &verifier : nullptr);
}

// Each pair is the number of variants, then verification off or on.
BENCHMARK(BM_EngineRunVerification)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_EngineRun)->Arg(8)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EngineEvolution)->Args({8, 0})->Args({8, 1})->Args({64, 0})->Args({64, 1})->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace zornes::engine

BENCHMARK_MAIN();
