/*
 * Runs plans through the run driver with a coroutine playing the model, then reads the task
 * states, blackboard, telemetry and recorded calls. Handlers, listeners and stub collaborators act
 * in the middle of a run, which is how pauses, directives, cancellations and retries land at a
 * known moment. Stubs are lent to the fixture by pointer, so they have to be set before the run
 * and outlive it. Where a test counts calls or checks their order across independent tasks, it
 * sets the concurrency to one. The later tests add a verifier, a spawn engine and a forager to the
 * same path.
 */
#include "engine_fixture.hpp"

#include "core/chunked/chunked_host.hpp"
#include "core/engine/merge_tree.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <optional>

namespace zornes::engine::testing {
namespace {

namespace asio = boost::asio;

TEST(RunDriver, FanOutOfVariantsMergesAndSynthesizes)
{
    EngineFixture f;
    std::vector<Json> views;
    RunOptions options;
    options.onUpdate = [&](const LiveRunView& view) { views.push_back(toJson(view)); };
    RunResult result = f.run(makePlan(variants(3)), std::move(options));

    for (const auto& [id, state] : result.taskStates)
        EXPECT_EQ(toString(state.status), "done") << id;
    // The driver appends the synthesis to its plan as a fourth task that depends on the three
    // variants, so the returned plan is longer than the one handed in.
    ASSERT_EQ(result.plan.tasks.size(), 4u);
    const TaskSpec& synthesisTask = *result.plan.tasks.back();
    EXPECT_EQ(synthesisTask.title, "Synthesis · L1 · markdown (3 inputs)");
    EXPECT_EQ(synthesisTask.depends_on, (std::vector<std::string>{"task-variant-001", "task-variant-002", "task-variant-003"}));

    // Two results stand side by side: `__merge__` joins the outputs under headings without a
    // model, and `__synthesis__` holds the model's text, which wins as the final artifact.
    const Artifact* merged = result.blackboard.get("__merge__");
    ASSERT_NE(merged, nullptr);
    EXPECT_TRUE(merged->content.starts_with("# Zorne Merged Output\n\n## Content from task-variant-001\n\nOutput of task-variant-001."));
    const Artifact* synthesis = result.blackboard.get("__synthesis__");
    ASSERT_NE(synthesis, nullptr);
    EXPECT_EQ(result.finalArtifact, "Output of Synthesis · L1 · markdown (3 inputs).");
    EXPECT_EQ(synthesis->meta("mergeRationale"), "Kept the strongest parts.");
    EXPECT_EQ(synthesis->meta("rootTaskId"), synthesisTask.task_id);
    // The synthesis is also stored under its own task id as a node of the merge tree;
    // `__synthesis__` points back to that node through `rootTaskId`.
    const Artifact* node = result.blackboard.get(synthesisTask.task_id);
    EXPECT_TRUE(node->flag("bracketNode"));
    EXPECT_EQ(node->meta("mergerFanIn"), 3);

    Json telemetry = toJson(result.telemetry);
    // Three leaves fit in one group, so the tree has the levels 3 and 1 and needs a single
    // synthesis call.
    EXPECT_EQ(telemetry["bracket_merge"].dump(), R"({"levels":[3,1],"synthesisCalls":1})");
    EXPECT_EQ(telemetry["generations"].dump(), R"([{"generation":1,"score":0}])");
    EXPECT_EQ(telemetry["evolution_stopped_reason"], "fitness off");
    // The synthesis task is listed among the dynamic spawns but not counted as a spawned agent,
    // hence one entry here and a count of 0 below.
    EXPECT_EQ(telemetry["dynamic_spawns"][0]["reason"], "bracket_merge");
    EXPECT_EQ(telemetry["dynamic_agents_spawned"], 0);

    // The merger got the synthesis prompt and the numbered variants, at a raised ceiling.
    const RecordedCall& mergerCall = f.gateway.calls().back();
    EXPECT_TRUE(mergerCall.system.starts_with("You are a synthesis agent. You have just received 3 parallel contributions"));
    EXPECT_NE(mergerCall.prompt.find("--- VARIANT 2 of 3 (source: task-variant-002) ---"), std::string::npos);
    EXPECT_EQ(mergerCall.maxOutputTokens, 8192);
    EXPECT_FALSE(mergerCall.streamed);

    bool sawStream = std::any_of(views.begin(), views.end(), [](const Json& v) { return v.contains("streamingArtifacts"); });
    EXPECT_TRUE(sawStream);
    // The last view must hold as many entries as the result: an entry written after the final
    // update would be missing from what a listener shows.
    EXPECT_EQ(views.back()["blackboard"].size(), result.blackboard.size());
    EXPECT_EQ(f.gateway.active(), 0);
}

TEST(RunDriver, ASynthesisIsATreeNodeInEveryLiveViewThatShowsIt)
{
    int syntheses = 0;
    // `syntheses` is captured by reference because the count has to last across calls, while
    // `echo` is held by value inside the handler.
    EngineFixture f([&syntheses, echo = echoHandler()](const RecordedCall& call,
                        gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
        // The level's second synthesis answers later, so live views come while only the first is done.
        if (call.system.starts_with("You are a synthesis agent") && ++syntheses == 2)
            co_await modelDelay(std::chrono::milliseconds(20), options.signal);
        co_return co_await echo(call, options);
    });
    // Twelve variants in groups of six make two syntheses, and these two make the root: levels 12,
    // 2 and 1.
    ASSERT_TRUE(f.settings.patch(Json{{"mergeGroupSize", 6}}));
    size_t shown = 0;
    std::vector<std::string> unflagged;
    RunOptions options;
    options.onUpdate = [&](const LiveRunView& view) {
        // A synthesis is recognised by the tree level in its task's `extra`. Its artifact must
        // carry `bracketNode` in the very first view that shows it; a flag set in a later step
        // would let a live view count it as a contribution for a moment.
        for (const auto& [key, artifact] : *view.blackboard)
            if (const TaskPtr* task = view.plan->findTask(key); task && (*task)->extra.contains(MERGE_TREE_LEVEL_KEY)) {
                ++shown;
                if (!artifact.flag("bracketNode"))
                    unflagged.push_back(key);
            }
    };
    RunResult result = f.run(makePlan(variants(12)), std::move(options));

    EXPECT_EQ(toJson(result.telemetry)["bracket_merge"]["levels"].dump(), "[12,2,1]");
    // Without this check the test would pass even if no view had shown a synthesis and the flags
    // had not been looked at.
    EXPECT_GT(shown, 0u);
    // The message after `<<` is evaluated only when the check fails, so `front()` is not called on
    // an empty vector.
    EXPECT_TRUE(unflagged.empty()) << unflagged.front() << " was shown as a contribution";
    for (const auto& task : result.plan.tasks)
        if (task->extra.contains(MERGE_TREE_LEVEL_KEY)) {
            const Artifact* node = result.blackboard.get(task->task_id);
            ASSERT_NE(node, nullptr) << task->task_id;
            // The level on the artifact has to match the level on its task, since the tree is read
            // from both sides.
            EXPECT_EQ(node->meta("mergeLevel"), task->extra[MERGE_TREE_LEVEL_KEY]);
            EXPECT_FALSE(isMergeLeaf(*node));
        }
}

TEST(RunDriver, FailedTaskAbortsItsDependentsAndTheRunEnds)
{
    EngineFixture f([](const RecordedCall& call, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
        if (titleOf(call) == "a")
            throw gateway::ProviderError("[Google] 400 Bad Request: invalid argument");
        co_return ScriptedGateway::reply("ok " + titleOf(call), options);
    });
    // a fails, b and c depend on it directly or through b, and d stands apart. The run has to end
    // with d finished instead of waiting for tasks that can't become ready.
    RunResult result = f.run(makePlan({{"a"}, {"b", {"a"}, {"a"}}, {"c", {"b"}, {"b"}}, {"d"}}));
    EXPECT_EQ(f.status(result, "a"), "failed");
    EXPECT_EQ(f.status(result, "b"), "aborted");
    EXPECT_EQ(f.status(result, "c"), "aborted");
    EXPECT_EQ(f.status(result, "d"), "done");
    for (const auto& [id, state] : result.taskStates)
        if (id == "c") {
            // The error names a and not b, the task c waits on: the original failure is passed
            // down the chain.
            EXPECT_EQ(*state.error, "dependency a failed");
        } else if (id == "a") {
            EXPECT_EQ(*state.error, "[Google] 400 Bad Request: invalid argument");
            EXPECT_EQ(state.attempts, 1);
        }
    // Only d has an output, and no synthesis follows; the final artifact falls back to the merged
    // document.
    EXPECT_FALSE(result.blackboard.contains("__synthesis__"));
    EXPECT_TRUE(result.finalArtifact.starts_with("# Zorne Merged Output"));
}

TEST(RunDriver, ARunLetsGoOfItsStateAndListenerOnceItEnds)
{
    struct Case {
        std::string name;
        bool failFirstTask;
        bool cancelled;
        bool baseline;
    };
    // Three ways for a run to end: normally with a baseline beside it, with a failed task that
    // aborts its dependent, and cancelled with a baseline requested. Each could keep the state
    // alive through a different coroutine.
    const std::vector<Case> cases{
        {"finished", false, false, true},
        {"failed task", true, false, false},
        {"cancelled", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f([&](const RecordedCall& call, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
            if (c.failFirstTask && titleOf(call) == "a")
                throw gateway::ProviderError("[Google] 400 Bad Request: invalid argument");
            co_return ScriptedGateway::reply("ok " + titleOf(call), options);
        });
        Plan plan = makePlan({{"a"}, {"b", {"a"}, {"a"}}, {"c"}});
        if (c.baseline)
            plan.mutableMetadata()["compareBaseline"] = Json::object();
        RunOptions options;
        if (c.cancelled) {
            // The signal is cancelled before the run starts, so the driver meets it at its first
            // step and must still clean up.
            options.signal = CancelSource::create();
            options.signal->cancel();
        }
        // The listener holds the only reference to the token, so the token lives as long as the run's state.
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> watched = token;
        options.onUpdate = [token](const LiveRunView&) {};
        // Drops the test's own reference; from here on the copy inside the listener is the only
        // owner, so `watched` tells whether the listener still exists.
        token.reset();
        RunResult result = f.run(std::move(plan), std::move(options));
        EXPECT_EQ(result.run_id, "run-1");
        // Checked while the fixture and its service are still alive, so an expired token means the
        // run itself let go and not that the service was destroyed.
        EXPECT_TRUE(watched.expired());
    }
}

TEST(RunDriver, DependencyChainRunsInOrderWithUpstreamContext)
{
    EngineFixture f;
    // The tasks are listed in reverse, so the order a, b, c can only come from the dependencies.
    RunResult result = f.run(makePlan({{"c", {"b"}, {"b"}}, {"b", {"a"}, {"a"}}, {"a"}}), {}, {false, 0});
    std::vector<std::string> order;
    for (const auto& call : f.gateway.calls())
        order.push_back(titleOf(call));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_NE(f.gateway.calls()[1].prompt.find("CONTEXT:\n\n--- Context from a ---\nOutput of a."), std::string::npos);
    // A prompt has a fixed order: the user's prompt, then the upstream context, then the task. The
    // three checks on b's prompt pin its start, its middle and its end.
    EXPECT_TRUE(f.gateway.calls()[1].prompt.starts_with("USER PROMPT: Write about bridges\n\nCONTEXT:"));
    EXPECT_TRUE(f.gateway.calls()[1].prompt.ends_with("\n\nTASK: Work on b"));
    // A chain has no parallel variants to merge, so no merge tree is reported and the merged
    // document is the final artifact.
    EXPECT_FALSE(result.telemetry.bracket_merge.has_value());
    EXPECT_EQ(result.finalArtifact, result.blackboard.get("__merge__")->content);
}

// Waits of an hour that only the end of a pass can cut short: a run that still waits them out does
// not end within the bound, and is then cancelled so that it ends.
TEST(RunDriver, WorkersWaitingToStartOrPollingStopWhenThePassHasNothingLeft)
{
    using std::chrono::hours;
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        std::vector<PlanTask> tasks;
        RunTimings timings;
        bool modelWaits;
    };
    const std::vector<Case> cases{
        // Eight variants, four workers: the first runs every task before the others start, or while they wait to.
        {"start delays, instant model", variants(8), RunTimings{milliseconds(1), hours(1), milliseconds(1), milliseconds(1), hours(1), hours(4)}, false},
        {"start delays, waiting model", variants(8), RunTimings{milliseconds(1), hours(1), milliseconds(1), milliseconds(1), hours(1), hours(4)}, true},
        // b waits on a: the second worker finds nothing ready and polls while the first runs both.
        {"idle polls", {{"b", {"a"}, {"a"}}, {"a"}}, RunTimings{milliseconds(1), hours(1), milliseconds(1), milliseconds(1), milliseconds(0), milliseconds(0)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `waits` is copied into the handler, which therefore needs no reference to the loop's
        // case.
        EngineFixture f([waits = c.modelWaits](const RecordedCall& call, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
            if (waits)
                co_await modelDelay(std::chrono::milliseconds(1), options.signal);
            co_return ScriptedGateway::reply("Output of " + titleOf(call) + ".", options);
        });
        // Set before `service()` is called, since the service is built with the timings it finds
        // then.
        f.timings = c.timings;
        RunOptions options;
        options.signal = CancelSource::create();
        // The options are moved into the run below, so a second handle to the signal is kept for
        // the clean-up.
        CancelSignal signal = options.signal;
        std::optional<RunResult> result;
        // Spawned by hand rather than through `f.run`, because the loop needs a time limit. An
        // exception leaves `result` empty and so counts as a run that did not end in time.
        asio::co_spawn(f.io, f.service().run(makePlan(c.tasks), "Write about bridges", {true, 5}, std::move(options)),
            [&](std::exception_ptr error, RunResult value) {
                if (!error)
                    result = std::move(value);
            });
        f.io.run_for(std::chrono::seconds(30));
        // Read before the clean-up: cancelling lets the run finish and fill `result`, which would
        // make a late run look punctual.
        const bool endedInTime = result.has_value();
        if (!endedInTime) {
            // Lets a stuck run finish before the test leaves, as its completion handler writes to
            // the local `result`. `restart` is needed because an io_context that has run out of
            // work returns from `run` at once.
            signal->cancel();
            f.io.restart();
            f.io.run();
        }
        ASSERT_TRUE(endedInTime);
        for (const auto& [id, state] : result->taskStates)
            EXPECT_EQ(toString(state.status), "done") << id;
        EXPECT_FALSE(result->finalArtifact.empty());
    }
}

TEST(RunDriver, PauseHoldsDispatchUntilResume)
{
    // The handler has to be passed to the fixture's constructor, so it reaches the fixture through
    // this pointer; it is set before the run, which is when the handler is first called.
    EngineFixture* fixture = nullptr;
    size_t callsWhenResumed = 0;
    EngineFixture f([&](const RecordedCall& call, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
        if (titleOf(call) == "task-variant-001") {
            fixture->control.pause("run-1");
            // The resume comes from a separate coroutine 30 ms later. The handler can't wait for
            // it, since its own answer must come back first so that the worker is free and is held
            // by the pause alone.
            asio::co_spawn(
                co_await asio::this_coro::executor,
                [&]() -> asio::awaitable<void> {
                    co_await modelDelay(std::chrono::milliseconds(30), nullptr);
                    // Counted just before resuming: a worker that ignored the pause would have had
                    // 30 ms to dispatch the second variant, and the count would exceed 1.
                    callsWhenResumed = fixture->gateway.calls().size();
                    fixture->control.resume("run-1");
                },
                asio::detached);
        }
        co_return ScriptedGateway::reply("ok", options);
    });
    fixture = &f;
    ASSERT_TRUE(f.settings.patch(Json{{"concurrencyMax", 1}}));
    RunResult result = f.run(makePlan(variants(3)), {}, {false, 0});
    EXPECT_EQ(callsWhenResumed, 1u);
    // The three variants are the only calls, as the spawn options {false, 0} leave out a
    // synthesis; the two held tasks run after the resume.
    EXPECT_EQ(f.gateway.calls().size(), 3u);
    EXPECT_FALSE(f.control.isPaused("run-1"));
    for (const auto& [id, state] : result.taskStates)
        EXPECT_EQ(toString(state.status), "done") << id;
}

TEST(RunDriver, SteeringReachesOnlyTasksTakenAfterTheDirective)
{
    EngineFixture* fixture = nullptr;
    EngineFixture f([&](const RecordedCall& call, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
        if (titleOf(call) == "task-variant-001")
            fixture->control.injectDirective("run-1", "  Focus on cost  ");
        co_return ScriptedGateway::reply("ok", options);
    });
    fixture = &f;
    ASSERT_TRUE(f.settings.patch(Json{{"concurrencyMax", 1}}));
    RunResult result = f.run(makePlan(variants(3)), {}, {false, 0});
    const auto& calls = f.gateway.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].prompt.find("USER STEERING"), std::string::npos);
    EXPECT_TRUE(calls[1].prompt.ends_with("TASK: Work on task-variant-002\n\n[USER STEERING — live directive(s) from the operator; "
                                          "these override conflicting instructions above]:\n- Focus on cost"));
    // A task records the directive version it was taken under: 1 for the third task, and none at
    // all for the first, which was taken before there was a directive.
    EXPECT_EQ(result.plan.tasks[2]->steering_version, 1);
    EXPECT_FALSE(result.plan.tasks[0]->steering_version.has_value());
    EXPECT_EQ(toJson(result.telemetry)["steering"].dump(), R"(["Focus on cost"])");
    EXPECT_EQ(f.control.directiveVersion("run-1"), 0);
}

TEST(RunDriver, CancellationReachesEveryCallAndNothingOutlivesTheRun)
{
    auto cancel = CancelSource::create();
    EngineFixture f([&](const RecordedCall&, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
        // Calls made before the cancellation each schedule one 5 ms later, so the cancel comes
        // while they are waiting. The test of the signal keeps later calls from adding more
        // timers.
        if (!cancel->cancelled())
            asio::co_spawn(
                co_await asio::this_coro::executor,
                [cancel]() -> asio::awaitable<void> {
                    co_await modelDelay(std::chrono::milliseconds(5), nullptr);
                    cancel->cancel();
                },
                asio::detached);
        // An hour can't pass in the test, so the call ends only if the driver handed it a signal
        // that the cancellation reaches.
        co_await modelDelay(std::chrono::hours(1), options.signal);
        co_return ScriptedGateway::reply("never", options);
    });
    RunOptions options;
    options.signal = cancel;
    Plan plan = makePlan(variants(6));
    plan.mutableMetadata()["compareBaseline"] = Json::object();
    RunResult result = f.run(std::move(plan), std::move(options));
    EXPECT_EQ(f.gateway.active(), 0);
    // An empty list would make the loop below pass without having checked a single signal.
    ASSERT_FALSE(f.gateway.calls().empty());
    for (const auto& call : f.gateway.calls()) {
        ASSERT_TRUE(call.signal);
        EXPECT_TRUE(call.signal->cancelled());
    }
    // Neither the baseline nor a synthesis may be stored, since both would be built from calls
    // that were cut short.
    EXPECT_FALSE(result.blackboard.contains("__baseline__"));
    EXPECT_FALSE(result.blackboard.contains("__synthesis__"));
    // An io_context is stopped once it has run out of work, so a coroutine or timer left over from
    // the run would show here.
    EXPECT_TRUE(f.io.stopped());
    int settled = 0;
    for (const auto& [id, state] : result.taskStates)
        settled += state.status == TaskStatus::Done ? 1 : 0;
    EXPECT_EQ(settled, 0);
}

TEST(RunDriver, RetriesFailoverAndPenalisedProviders)
{
    struct Case {
        std::string name;
        int64_t retries;
        std::vector<std::string> failures;
        std::string status;
        size_t calls;
        size_t failovers;
    };
    // `failures` lists the errors of the first calls in order, and calls past its end succeed. Two
    // "503 timeout" entries with two retries therefore give three calls: two failures and one
    // success.
    const std::vector<Case> cases = {
        {"rate limit then success", 2, {"429 rate limit"}, "done", 2, 0},
        {"rate limit without retries fails at once", 0, {"429 rate limit"}, "failed", 1, 0},
        {"transient twice then success", 2, {"503 timeout", "503 timeout"}, "done", 3, 0},
        {"quota fails over once", 2, {"quota"}, "done", 2, 1},
        {"second quota on the failover model fails", 2, {"quota", "quota"}, "failed", 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t calls = 0;
        EngineFixture f([&](const RecordedCall&, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
            size_t index = calls++;
            if (index < c.failures.size()) {
                if (c.failures[index] == "quota")
                    throw gateway::ProviderQuotaError(index == 0 ? "Google" : "OpenAI", 429, "insufficient_quota");
                throw gateway::ProviderError(c.failures[index]);
            }
            co_return ScriptedGateway::reply("ok", options);
        });
        // With 0 retries the first rate limit is final, after one call; with 2 the same failure is
        // followed by a second call that succeeds.
        ASSERT_TRUE(f.settings.patch(Json{{"maxTaskRetries", c.retries}}));
        RunResult result = f.run(makePlan({{"a"}}), {}, {false, 0});
        EXPECT_EQ(f.status(result, "a"), c.status);
        EXPECT_EQ(calls, c.calls);
        // Retries and failovers count as one attempt of the task, even where the gateway was
        // called three times.
        EXPECT_EQ(result.taskStates[0].second.attempts, 1);
        Json failovers = toJson(result.telemetry).value("failovers", Json::array());
        // A task fails over once at most: in the last case the second quota error ends the task
        // after two calls instead of looking for a third model.
        EXPECT_EQ(failovers.size(), c.failovers);
        if (c.failovers) {
            EXPECT_EQ(failovers[0].dump(), R"({"task_id":"a","fromProvider":"Google","toModelId":"gpt-test","toProvider":"openai"})");
            EXPECT_EQ(f.gateway.calls()[1].modelId, "gpt-test");
        }
    }

    // While a provider is penalised only the lower half of the workers takes tasks.
    EngineFixture f([](const RecordedCall&, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
        // The short wait makes calls overlap; without it the peak could stay below two even with
        // more workers taking tasks.
        co_await modelDelay(std::chrono::milliseconds(2), options.signal);
        co_return ScriptedGateway::reply("ok", options);
    });
    f.directory.penalized = {"google"};
    RunResult result = f.run(makePlan(variants(8)), {}, {false, 0});
    for (const auto& [id, state] : result.taskStates)
        EXPECT_EQ(toString(state.status), "done") << id;
    // Eight tasks have four workers, and the lower half of them is workers 0 and 1, so at most two
    // calls run at a time.
    EXPECT_EQ(f.gateway.maxActive(), 2);
}

TEST(RunDriver, WallClockBudgetSettlesQueuedTasksAndStillSynthesizes)
{
    EngineFixture* fixture = nullptr;
    EngineFixture f([&](const RecordedCall&, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
        // Each call adds 600 to the clock: after the first it stands at 600, under the limit of
        // 1000, and after the second at 1200, so the third and fourth tasks are settled unstarted.
        // The later synthesis is not held back by the limit.
        fixture->clock.now += 600;
        co_return ScriptedGateway::reply("ok", options);
    });
    fixture = &f;
    ASSERT_TRUE(f.settings.patch(Json{{"concurrencyMax", 1}}));
    Plan plan = makePlan(variants(4));
    plan.constraints.max_time_ms = 1000;
    std::vector<std::string> logged;
    auto previous = log::setSink([&](const log::LogLine& line) { logged.push_back(line.prefix + " " + line.message); });
    RunResult result = f.run(std::move(plan));
    // Restores the earlier sink before `logged`, which the temporary one refers to, goes out of
    // scope.
    log::setSink(previous);

    EXPECT_EQ(f.status(result, "task-variant-001"), "done");
    EXPECT_EQ(f.status(result, "task-variant-002"), "done");
    for (const auto& [id, state] : result.taskStates)
        if (id == "task-variant-003" || id == "task-variant-004") {
            EXPECT_EQ(toString(state.status), "failed");
            // The text tells the user that the task was left for a resume and did not fail on its
            // own.
            EXPECT_EQ(*state.error, "wall-clock budget exceeded — Resume the run to continue this task");
        }
    EXPECT_EQ(toJson(result.telemetry)["time_budget"].dump(), R"({"capMs":1000,"hit":true})");
    EXPECT_TRUE(result.blackboard.contains("__synthesis__"));
    EXPECT_NE(std::find(logged.begin(), logged.end(), "[ZorneService] wall-clock budget hit: 2 queued task(s) settled for resume."),
        logged.end());
    // The deadline mark belongs to the run and must be gone at its end, or a resumed run with the
    // same id would count as out of time from the start.
    EXPECT_FALSE(f.service().deadlineHit("run-1"));
}

TEST(RunDriver, BaselineRunsAlongsideAndIsJoined)
{
    EngineFixture f;
    Plan plan = makePlan(variants(2));
    // Only the first task makes HTML. The baseline is expected to be HTML as well, so it takes its
    // kind from that task and can be set beside its output.
    plan.tasks[0]->output.kind = "html";
    plan.mutableMetadata()["compareBaseline"] = Json{{"modelId", "claude-test"}};
    RunResult result = f.run(std::move(plan), {}, {false, 0});
    const Artifact* baseline = result.blackboard.get("__baseline__");
    ASSERT_NE(baseline, nullptr);
    EXPECT_EQ(baseline->kind, "html");
    EXPECT_TRUE(baseline->flag("baseline"));
    EXPECT_EQ(baseline->meta("modelUsed"), "claude-test");
    // No verifier is set, so the baseline is reported with a null verdict instead of being left
    // out.
    EXPECT_EQ(toJson(result.telemetry)["baseline"].dump(), R"({"verdict":null,"artifactId":"__baseline__"})");
    // The baseline is the call whose prompt is exactly the user's text; the tasks' prompts wrap it
    // in more.
    auto call = std::find_if(f.gateway.calls().begin(), f.gateway.calls().end(),
        [](const RecordedCall& c) { return c.prompt == "Write about bridges"; });
    ASSERT_NE(call, f.gateway.calls().end());
    EXPECT_EQ(call->temperature, 0.7);
    EXPECT_TRUE(call->system.empty());
}

TEST(RunDriver, ResumeKeepsFinishedTasksAndRemakesTheMerge)
{
    EngineFixture f;
    Plan plan = makePlan(variants(3));
    ResumeState resume;
    // One task is finished, one failed and the third has no state at all. The last two have to
    // run, which makes the two calls expected below.
    resume.taskStates = {{"task-variant-001", TaskState{TaskStatus::Done, 1, "Researcher", {}}},
        {"task-variant-002", TaskState{TaskStatus::Failed, 1, "Researcher", "x"}}};
    resume.blackboard.set("task-variant-001", Artifact{"art-1", "task-variant-001", "markdown", "kept", std::nullopt, 1});
    // A merge from before the interruption. It lacks the outputs still to come, so keeping it
    // would hand back a stale document.
    resume.blackboard.set("__merge__", Artifact{"art-final-merge", "system-merge", "markdown", "old", std::nullopt, 1});
    RunOptions options;
    options.resume = resume;
    RunResult result = f.run(std::move(plan), std::move(options), {false, 0});
    EXPECT_EQ(f.gateway.calls().size(), 2u);
    EXPECT_EQ(result.blackboard.get("task-variant-001")->content, "kept");
    EXPECT_NE(result.blackboard.get("__merge__")->content, "old");
}

/// Fails the first verification, so failure repair asks the spawn engine.
class FailingOnceVerifier : public RunVerifier {
public:
    asio::awaitable<VerificationOutcome> verify(const std::vector<std::string>& keys, const Plan&, const Blackboard&, CancelSignal,
        const FitnessGenerate&) override
    {
        VerificationOutcome outcome;
        // Counts the call first, so call 1 fails and later ones pass. A verifier that kept failing
        // would keep giving repair a reason to spawn.
        outcome.passesVerification = ++m_calls > 1;
        // The issue is what sets repair going: the spawn engines in these tests ask for a task
        // when they are shown issues.
        if (!outcome.passesVerification)
            outcome.issues.push_back(VerifierIssue{"unsupported_claims", "high", "Claims lack support.", std::nullopt});
        outcome.graded = true;
        // The verdicts follow the overall result: with one call they say "fail", afterwards
        // "pass".
        for (const auto& key : keys)
            outcome.verdictsByTask.emplace_back(key, Json{{"status", m_calls > 1 ? "pass" : "fail"}, {"reason", "unsupported"}});
        co_return outcome;
    }
    asio::awaitable<VerificationOutcome> legacyCheck(const std::string&, CancelSignal) override { co_return VerificationOutcome{}; }
    asio::awaitable<Json> evaluate(const Artifact&, const Plan&, CancelSignal, const FitnessGenerate&) override { co_return Json(); }

private:
    int m_calls = 0;
};

/// Passes every artifact it grades; `during` runs while it grades, as a task operation landing then would.
class PassingVerifier : public RunVerifier {
public:
    std::function<void()> during;

    asio::awaitable<VerificationOutcome> verify(const std::vector<std::string>& keys, const Plan&, const Blackboard&, CancelSignal,
        const FitnessGenerate&) override
    {
        // Runs after the driver has handed over the artifacts and before it gets the verdicts, so
        // the blackboard changes while the grading is under way.
        if (during)
            during();
        VerificationOutcome outcome;
        outcome.graded = true;
        for (const auto& key : keys)
            outcome.verdictsByTask.emplace_back(key, Json{{"status", "pass"}, {"detail", "fine"}});
        co_return outcome;
    }
    asio::awaitable<VerificationOutcome> legacyCheck(const std::string&, CancelSignal) override { co_return VerificationOutcome{}; }
    asio::awaitable<Json> evaluate(const Artifact&, const Plan&, CancelSignal, const FitnessGenerate&) override { co_return Json(); }
};

TEST(RunDriver, AVerdictOrAJudgeRankStaysWithTheArtifactGradedWhenARetryOrAResetLandsMeanwhile)
{
    struct Case {
        std::string name;
        bool whileJudging;
        bool retry;
    };
    const std::vector<Case> cases = {
        {"a retry while grading", false, true},
        {"a reset while grading", false, false},
        {"a retry while judging", true, true},
        {"a reset while judging", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the fixture so the handler can refer to it, and filled in afterwards
        // because the operation itself needs the fixture. It must be set before the run starts.
        std::function<void()> operation;
        bool operated = false;
        EngineFixture f([&](const RecordedCall& call, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
            if (call.system.starts_with("You are a strict editorial judge")) {
                // More than one judge call may come, but the operation must land once, so the flag
                // is raised before it runs.
                if (c.whileJudging && !operated) {
                    operated = true;
                    operation();
                }
                co_return ScriptedGateway::reply(R"({"scores":{}})", options);
            }
            co_return ScriptedGateway::reply("Output of " + titleOf(call) + ".", options);
        });
        operation = [&] {
            if (c.retry) {
                // A retry takes the live task first and gets its earlier state back; settling then
                // stores the new artifact together with that state. The new artifact has its own
                // id, which tells it from the one being graded.
                std::optional<TaskState> previous = f.service().holdLiveTask("run-1", "task-variant-001");
                ASSERT_TRUE(previous);
                f.service().settleLiveTask("run-1", "task-variant-001",
                    Artifact{"art-task-variant-001-retried", "task-variant-001", "markdown", "Retried output.", std::nullopt, f.clock.now},
                    *previous);
            } else {
                ASSERT_TRUE(f.service().resetLiveTask("run-1", "task-variant-001", TaskState{TaskStatus::Queued, 0, "Researcher", {}}));
            }
        };
        PassingVerifier verifier;
        verifier.during = [&] {
            if (!c.whileJudging)
                operation();
        };
        f.verifier = &verifier;
        // Without the merge tree and further generations, no later step can write to the artifacts
        // and blur which one got the verdict.
        ASSERT_TRUE(f.settings.patch(Json{{"bracketMergeEnabled", false}, {"maxGenerations", 0}}));
        RunResult result = f.run(makePlan(variants(2)));

        const Artifact* first = result.blackboard.get("task-variant-001");
        if (c.retry) {
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first->content, "Retried output.");
            // The verdict was for the replaced text. Matching it by task id alone would stamp a
            // pass on an output nobody graded.
            EXPECT_TRUE(first->meta("fitness").is_null()) << first->meta("fitness").dump();
            EXPECT_TRUE(first->meta("judge").is_null()) << first->meta("judge").dump();
        } else {
            // After a reset the artifact has to stay gone: writing the late verdict back would
            // bring the removed output to life again.
            EXPECT_EQ(first, nullptr);
            EXPECT_EQ(f.status(result, "task-variant-001"), "queued");
        }
        const Artifact* second = result.blackboard.get("task-variant-002");
        ASSERT_NE(second, nullptr);
        // The second variant was untouched, so its verdict must land as usual; dropping the whole
        // batch would be wrong too.
        EXPECT_EQ(second->meta("fitness")["status"], "pass");
        // Judged only beside the first as it was graded; alone, it is not judged.
        EXPECT_EQ(second->meta("judge").is_null(), !c.whileJudging) << second->meta("judge").dump();
    }
}

/// Asks for one reviewer of the merged document and of one artifact, named as the spawn engine names them.
class ReviewerSpawner : public SpawnEngine {
public:
    asio::awaitable<std::vector<Json>> decide(const SpawnContext& context) override
    {
        // Asks for nothing unless there are issues or a conflict report, so a pass without trouble
        // adds no task.
        if (context.verifierIssues.empty() && !context.mergeConflictReport)
            co_return std::vector<Json>{};
        // The reference is the artifact's id and not its task's id, so the driver has to translate
        // it before it can serve as a dependency.
        const std::string artifactId = context.blackboard->get("task-variant-001")->id;
        Json refs = Json::array({"__merge__", artifactId});
        co_return std::vector<Json>{Json{{"reason", "high_uncertainty"}, {"role", "Researcher"}, {"title", "Review"},
            {"description", "Review the merged document."}, {"output", {{"kind", "markdown"}}},
            {"inputs", {{"from_blackboard", refs}, {"from_user_prompt", true}}}, {"depends_on", refs}, {"priority", 3},
            {"allow_markovian", false}, {"allow_tools", false}, {"include_in_merge", false}}};
    }
};

TEST(RunDriver, RepairReviewersNamingArtifactsAndTheMergedDocumentAreWiredToTasksAndRun)
{
    EngineFixture f;
    FailingOnceVerifier verifier;
    ReviewerSpawner spawner;
    f.verifier = &verifier;
    f.spawnEngine = &spawner;
    ASSERT_TRUE(f.settings.patch(Json{{"maxGenerations", 0}, {"bracketMergeEnabled", false}}));
    RunResult result = f.run(makePlan(variants(2)));

    // Two variants and the reviewer. With the merge tree switched off no synthesis is appended, so
    // the last task is the reviewer.
    ASSERT_EQ(result.plan.tasks.size(), 3u);
    const TaskSpec& reviewer = *result.plan.tasks.back();
    // The artifact id has become its task's id, and `__merge__` is gone from the list: it is no
    // task, and a dependency on it could not be met. It remains an input, as the prompt below
    // shows.
    EXPECT_EQ(reviewer.depends_on, std::vector<std::string>{"task-variant-001"});
    EXPECT_EQ(f.status(result, reviewer.task_id), "done");
    const RecordedCall& call = f.gateway.calls().back();
    EXPECT_EQ(titleOf(call), "Review");
    // Two inputs make the reviewer a merger: the merged document and the artifact's task entry.
    EXPECT_NE(call.prompt.find("--- VARIANT 1 of 2 (source: __merge__) ---\n# Zorne Merged Output"), std::string::npos);
    EXPECT_NE(call.prompt.find("--- VARIANT 2 of 2 (source: task-variant-001) ---\nOutput of task-variant-001."),
        std::string::npos);
    Json telemetry = toJson(result.telemetry);
    EXPECT_EQ(telemetry["dynamic_agents_spawned"], 1);
    EXPECT_EQ(telemetry["dynamic_spawns"][0]["reason"], "high_uncertainty");
    EXPECT_TRUE(telemetry["dynamic_spawns"][0]["spawn_id"].get<std::string>().ends_with("-fr-0"));
}

/// Asks once for a Fact-Checker of one artifact, a role the plan does not hold.
class FactCheckerSpawner : public SpawnEngine {
public:
    asio::awaitable<std::vector<Json>> decide(const SpawnContext& context) override
    {
        // `asked` grows only when there are issues, because the left side is tested first. The
        // first such request gets the task and later ones get nothing.
        if (context.verifierIssues.empty() || asked++ > 0)
            co_return std::vector<Json>{};
        Json refs = Json::array({"task-variant-001"});
        co_return std::vector<Json>{Json{{"reason", "high_uncertainty"}, {"role", "Fact-Checker"}, {"title", "Check"},
            {"description", "Check the claims."}, {"output", {{"kind", "markdown"}}},
            {"inputs", {{"from_blackboard", refs}, {"from_user_prompt", true}}}, {"depends_on", refs}, {"priority", 3},
            {"allow_markovian", false}, {"allow_tools", false}, {"include_in_merge", false}}};
    }
    int asked = 0;
};

TEST(RunDriver, AnAppendedRoleGetsTheOutputFloorOfTheChunkSize)
{
    struct Case {
        const char* label;
        bool chunkedInstalled;
        int64_t expected;
    };
    // The dynamic role's own ceiling is 2,048; the chunk size is 6,000.
    const std::vector<Case> cases = {
        {"without the chunked engine: the role's own ceiling", false, 2048},
        {"with it: the chunk size", true, 6000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EngineFixture f;
        FailingOnceVerifier verifier;
        FactCheckerSpawner spawner;
        f.verifier = &verifier;
        f.spawnEngine = &spawner;
        // The role is not in the plan, so its spec has to come from this registry; other roles
        // give none.
        f.roles = [](const std::string& role) -> std::optional<AgentSpec> {
            if (role != "Fact-Checker")
                return std::nullopt;
            return AgentSpec{"Fact-Checker", "google", "gemini-test", 2048};
        };
        // The chunk size is stored before the host is built on the same store, and in both cases,
        // so the installed engine is the sole difference between them.
        chunked::setMarkovianConfig(&f.kv, Json{{"chunkSize", 6000}});
        chunked::ChunkedEngineHost host{f.io.get_executor(), f.clock.sources(), f.kv, nullptr};
        if (c.chunkedInstalled)
            f.extensions.chunked = &host;
        ASSERT_TRUE(f.settings.patch(Json{{"maxGenerations", 0}, {"bracketMergeEnabled", false}}));
        RunResult result = f.run(makePlan(variants(2)));

        const AgentSpec* spec = result.plan.agentSpecFor("Fact-Checker");
        ASSERT_NE(spec, nullptr);
        // The chunk size works as a floor: 6000 lifts the role's 2048, and without the engine 2048
        // stays.
        EXPECT_EQ(spec->max_tokens_per_call, c.expected);
        const RecordedCall& call = f.gateway.calls().back();
        EXPECT_EQ(titleOf(call), "Check");
        // The raised ceiling has to reach the call itself; changing just the plan's spec would
        // leave the model with the old limit.
        EXPECT_EQ(call.maxOutputTokens, std::optional<int64_t>(c.expected));
    }
}

} // namespace
} // namespace zornes::engine::testing

namespace zornes::engine::testing {
namespace {

/// Gives every variant one source and records what it was asked.
class OneSourceForager : public RunForager {
public:
    asio::awaitable<ForagePhaseOutcome> forage(Json forage, std::vector<std::string> ids, int followUp, CancelSignal) override
    {
        asked = forage;
        variantIds = ids;
        followUpPages = followUp;
        ForagePhaseOutcome out;
        for (const auto& id : ids) {
            Artifact entry;
            entry.id = "forage-alloc-" + id;
            entry.task_id = id;
            entry.kind = "json";
            entry.content = Json::array({Json{{"label", "S1"}, {"url", "https://example.org/a"}, {"title", "Example A"},
                                              {"excerpt", "Excerpt of A for " + id}}})
                                .dump();
            // Marks the entry as a source allocation, so it can be told from a task's output
            // although its `task_id` is the variant's.
            entry.metadata = Json{{"forageAlloc", true}};
            out.entries.emplace_back("forage:alloc:" + id, std::move(entry));
        }
        // Changed after `asked` was recorded, so `asked` keeps the request as it came in, while
        // the returned copy says that it was carried out.
        forage["foraged"] = true;
        out.forage = std::move(forage);
        out.summary = "forage: test";
        co_return out;
    }
    Json asked;
    std::vector<std::string> variantIds;
    // Starts at -1 so that a forager that was not called differs from one asked for 0 pages.
    int followUpPages = -1;
};

// Both metadata entries are set because the forage request and the research mode are separate keys
// of the plan.
Plan researchPlan(int variantCount)
{
    Plan plan = makePlan(variants(variantCount));
    plan.mutableMetadata()["forage"] = Json{{"requested", true}, {"queryPlan", Json::object()}};
    plan.mutableMetadata()["workflow"] = Json{{"mode", "research"}};
    return plan;
}

TEST(RunDriver, TheForagePhaseHandsEachVariantItsSourcesBeforeItWrites)
{
    EngineFixture f;
    OneSourceForager forager;
    f.forager = &forager;
    RunResult result = f.run(researchPlan(2));

    EXPECT_EQ(forager.variantIds, (std::vector<std::string>{"task-variant-001", "task-variant-002"}));
    // The plan names no number of follow-up pages, so the 6 has to come from the driver.
    EXPECT_EQ(forager.followUpPages, 6);
    EXPECT_TRUE(flagField(result.plan.meta("forage"), "foraged"));
    int grounded = 0;
    for (const auto& call : f.gateway.calls())
        grounded += call.prompt.find("=== ALLOCATED WEB SOURCES") != std::string::npos &&
                    call.prompt.find("Excerpt of A for task-variant-00") != std::string::npos;
    EXPECT_EQ(grounded, 2);
    EXPECT_TRUE(result.blackboard.contains("forage:alloc:task-variant-001"));
}

TEST(RunDriver, WithoutAForagerAForageRequestIsSkippedWithItsNote)
{
    EngineFixture f;
    // No forager is set, and the run must still complete: a missing retrieval is noted in the plan
    // and is no error.
    RunResult result = f.run(researchPlan(1));
    const Json& forage = result.plan.meta("forage");
    EXPECT_FALSE(flagField(forage, "foraged"));
    EXPECT_EQ(textField(forage, "skipNote"), "web retrieval unsupported in this environment; forage skipped");
    // A prompt with the heading but no sources would invite the model to invent some, so the whole
    // section has to be absent.
    for (const auto& call : f.gateway.calls())
        EXPECT_EQ(call.prompt.find("ALLOCATED WEB SOURCES"), std::string::npos);
}

} // namespace
} // namespace zornes::engine::testing
