// Runs of the run driver over the real gateway and the loopback fake provider:
// what the scripted-gateway tests prove of the logic, proven here of the wiring
// (wire formats, streaming, errors and their classes, penalties, cancellation,
// the clock, the cost ledger, the rotation of the registry).
#include "provider_fixture.hpp"

#include "core/foundation/logger.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace zornes::engine::testing {
namespace {

namespace asio = boost::asio;
using fakes::RecordedRequest;
using fakes::ScriptedResponse;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// An absent title gives `size()`, which is past the end: callers that index with the result need
// the title to be there, and in an order check a missing first task fails.
size_t indexOfTitle(const std::vector<RecordedRequest>& requests, const std::string& title)
{
    for (size_t i = 0; i < requests.size(); ++i)
        if (requestTitle(requests[i]) == title)
            return i;
    return requests.size();
}

TEST(ProviderRun, FanOutOverEveryWireFormatStreamsMergesSynthesizesAndReportsItsCost)
{
    // The second piece of every stream waits, so a live view shows the first one under any load.
    ProviderFixture f([](const RecordedRequest& request) {
        ScriptedResponse response = answerTask(request);
        // Starts at 1, so the first piece leaves at once; a reply of a single chunk is not
        // delayed.
        for (size_t i = 1; i < response.chunks.size(); ++i)
            response.chunks[i].pauseBefore = fakes::Pause{200};
        return response;
    });
    // The plan's default model serves the first variant and the overrides the other two, so three
    // variants cover three providers and their wire formats.
    Plan plan = makePlan(variants(3), "gemini-3.5-flash");
    plan.tasks[1]->model_override = "gpt-5.6-sol";
    plan.tasks[2]->model_override = "claude-fable-5";
    std::vector<Json> views;
    RunOptions options;
    // The view refers to the plan and blackboard by pointer, so it is turned into JSON inside the
    // listener; a kept view could show later state.
    options.onUpdate = [&](const LiveRunView& view) { views.push_back(toJson(view)); };
    RunResult result = f.run(std::move(plan), std::move(options));

    for (const auto& [id, state] : result.taskStates)
        EXPECT_EQ(toString(state.status), "done") << id;
    EXPECT_EQ(result.finalArtifact, "Output of Synthesis · L1 · markdown (3 inputs).");
    // The answer's rationale block is cut out of the text and stored as metadata, which is why the
    // final artifact above ends at the first sentence.
    EXPECT_EQ(result.blackboard.get("__synthesis__")->meta("mergeRationale"), "Kept the strongest parts.");
    const Artifact* second = result.blackboard.get("task-variant-002");
    EXPECT_EQ(second->content, "Output of task-variant-002.");
    EXPECT_EQ(second->meta("modelUsed"), "gpt-5.6-sol");
    EXPECT_EQ(second->meta("providerUsed"), "openai");
    EXPECT_EQ(second->meta("usage")["outputTokens"], 7);

    // Variants streamed over each format; the synthesis was one plain call at the raised ceiling.
    std::vector<std::string> paths;
    for (const auto& request : f.fake.requests())
        paths.push_back(request.path);
    // Three variants and one synthesis. The size is asserted before the vector is indexed below.
    ASSERT_EQ(paths.size(), 4u);
    // The variants run side by side and may arrive in any order, so a request is looked up by
    // title and not by position.
    EXPECT_EQ(paths[indexOfTitle(f.fake.requests(), "task-variant-001")], "/v1beta/models/gemini-3.5-flash:streamGenerateContent");
    EXPECT_EQ(f.requestsFor("task-variant-002").at(0).json().value("stream", false), true);
    EXPECT_EQ(f.requestsFor("task-variant-003").at(0).path, "/v1/messages");
    const RecordedRequest synthesis = f.requestsFor("Synthesis · L1 · markdown (3 inputs)").at(0);
    EXPECT_EQ(synthesis.path, "/v1beta/models/gemini-3.5-flash:generateContent");
    EXPECT_EQ(synthesis.json()["generationConfig"]["maxOutputTokens"], 8192);
    EXPECT_TRUE(contains(requestText(synthesis), "--- VARIANT 3 of 3 (source: task-variant-003) ---\nOutput of task-variant-003."));

    // Having the key is not enough: at least one view must hold a streamed piece that was not
    // empty.
    bool sawStreamedPiece = std::any_of(views.begin(), views.end(), [](const Json& view) {
        return view.contains("streamingArtifacts") && !view["streamingArtifacts"].empty();
    });
    EXPECT_TRUE(sawStreamedPiece);

    // The run's cost frame: every call, with the tokens the providers reported.
    const Json& cost = result.telemetry.cost;
    ASSERT_TRUE(cost.is_object());
    EXPECT_EQ(cost["runId"], "run-1");
    // Four calls at 11 input and 7 output tokens give 44 and 28, so a call missing from the ledger
    // or counted twice would show in these sums.
    EXPECT_EQ(cost["calls"], 4);
    EXPECT_EQ(cost["inputTokens"], 44);
    EXPECT_EQ(cost["outputTokens"], 28);
    // The ledger must close the run's frame at the end, or later calls would be booked to a
    // finished run.
    EXPECT_FALSE(f.ledger.active().has_value());
}

TEST(ProviderRun, DependenciesRunInOrderAndAFailingTaskAbortsItsDependents)
{
    ProviderFixture f([](const RecordedRequest& request) {
        return requestTitle(request) == "a" ? fakes::serverError(500) : answerTask(request);
    });
    // f stands before e and e before d, so the order checked below can come from the dependencies
    // alone and not from the place in the list.
    RunResult result = f.run(makePlan({{"a"}, {"b", {"a"}, {"a"}}, {"c", {"b"}, {"b"}}, {"f", {"e"}, {"e"}}, {"e", {"d"}, {"d"}},
        {"d"}}, "gemini-3.5-flash"));

    EXPECT_EQ(f.status(result, "a"), "failed");
    EXPECT_EQ(f.status(result, "b"), "aborted");
    EXPECT_EQ(f.status(result, "c"), "aborted");
    for (const auto& [id, state] : result.taskStates) {
        if (id == "a") {
            EXPECT_TRUE(contains(*state.error, "500")) << *state.error;
            EXPECT_EQ(state.attempts, 1);
        }
        if (id == "c") {
            // c waits on b, yet its error names a: the abort passes on the task that really
            // failed, not the aborted one in between.
            EXPECT_EQ(*state.error, "dependency a failed");
        }
    }
    // The gateway tried four times, waiting without sleeping; a persisting 500 is fatal to the engine.
    EXPECT_EQ(f.requestsFor("a").size(), 4u);
    // Four attempts have three gaps between them; the recorded waits prove the back-off was asked
    // for although nothing slept.
    EXPECT_EQ(f.gatewayWaits.size(), 3u);
    EXPECT_TRUE(f.requestsFor("b").empty());

    // The chain ran in order, each link seeing the answer before it.
    for (const char* id : {"d", "e", "f"})
        EXPECT_EQ(f.status(result, id), "done") << id;
    const auto requests = f.fake.requests();
    EXPECT_LT(indexOfTitle(requests, "d"), indexOfTitle(requests, "e"));
    EXPECT_LT(indexOfTitle(requests, "e"), indexOfTitle(requests, "f"));
    EXPECT_TRUE(contains(requestText(f.requestsFor("f").at(0)), "--- Context from e ---\nOutput of e."));
}

TEST(ProviderRun, PauseHoldsDispatchAndSteeringReachesTheTasksTakenAfterIt)
{
    ProviderFixture f;
    // One worker makes the order certain: when the first answer triggers the pause, no other
    // variant is already in flight.
    ASSERT_TRUE(f.settings.patch(Json{{"concurrencyMax", 1}}));
    f.afterCall = [&](const RecordedCall& call) {
        if (titleOf(call) == "task-variant-001")
            f.control.pause("run-1");
    };
    size_t requestsWhenResumed = 0;
    RunOptions options;
    // Acts on the first update seen while paused. It counts the requests before resuming, so the
    // count shows what was sent under the pause; once resumed, later updates return early and
    // leave it alone.
    options.onUpdate = [&](const LiveRunView&) {
        if (!f.control.isPaused("run-1"))
            return;
        requestsWhenResumed = f.fake.requestCount();
        f.control.injectDirective("run-1", "Focus on cost");
        f.control.resume("run-1");
    };
    RunResult result = f.run(makePlan(variants(3), "gemini-3.5-flash"), std::move(options), {false, 0});

    EXPECT_EQ(requestsWhenResumed, 1u);
    const std::string steering = "[USER STEERING — live directive(s) from the operator; these override conflicting "
                                 "instructions above]:\n- Focus on cost";
    // The first prompt was sent before the directive existed, so it must lack the steering text,
    // while the two tasks taken later carry it.
    EXPECT_FALSE(contains(requestText(f.requestsFor("task-variant-001").at(0)), "USER STEERING"));
    EXPECT_TRUE(contains(requestText(f.requestsFor("task-variant-002").at(0)), steering));
    EXPECT_TRUE(contains(requestText(f.requestsFor("task-variant-003").at(0)), steering));
    EXPECT_EQ(toJson(result.telemetry)["steering"].dump(), R"(["Focus on cost"])");
    for (const auto& [id, state] : result.taskStates)
        EXPECT_EQ(toString(state.status), "done") << id;
    EXPECT_FALSE(f.control.isPaused("run-1"));
    // A version back at 0 shows that the run's directives were dropped at its end and can't leak
    // into a later run with the same id.
    EXPECT_EQ(f.control.directiveVersion("run-1"), 0);
}

TEST(ProviderRun, CancellationStopsEveryCallInFlightAndTheRunStillReturns)
{
    // Each answer sends its first piece, then stalls far longer than the test runs.
    ProviderFixture f([](const RecordedRequest& request) {
        return replyInFormat(request, "Output of " + requestTitle(request) + ".", std::chrono::minutes(5));
    });
    auto cancel = CancelSource::create();
    RunOptions options;
    options.signal = cancel;
    // Cancels once a streamed piece is visible, so the provider has begun to answer and the
    // cancellation has to break a live stream, not just a queued call.
    options.onUpdate = [&](const LiveRunView& view) {
        if (!view.streamingArtifacts.empty())
            cancel->cancel();
    };
    Plan plan = makePlan(variants(4), "gemini-3.5-flash");
    // A baseline call runs beside the tasks, so the cancellation has to reach that one too.
    plan.mutableMetadata()["compareBaseline"] = Json{{"modelId", "gpt-5.6-sol"}};
    RunResult result = f.run(std::move(plan), std::move(options));

    ASSERT_TRUE(cancel->cancelled());
    EXPECT_EQ(f.gateway.active(), 0);
    // Guards the loop below, which would prove nothing about several calls if the run had made
    // just one.
    ASSERT_GE(f.gateway.calls().size(), 2u);
    for (const auto& call : f.gateway.calls())
        EXPECT_TRUE(call.signal && call.signal->cancelled());
    // The first piece of each answer did arrive, but a partial text must not pass for a finished
    // task.
    for (const auto& [id, state] : result.taskStates)
        EXPECT_NE(toString(state.status), "done") << id;
    EXPECT_FALSE(result.blackboard.contains("__baseline__"));
    EXPECT_FALSE(result.blackboard.contains("__synthesis__"));
    EXPECT_FALSE(f.ledger.active().has_value());
}

TEST(ProviderRun, ARatePenalisedProviderLeavesOnlyTheLowerHalfOfTheWorkersTakingTasks)
{
    // The first task is refused four times with Retry-After; its dependents answer slowly.
    std::atomic<int> refusals{0};
    // The counter is atomic because the responder runs on the fake's thread. The title is tested
    // first, so only requests for p are counted: its first four are refused and the fifth is
    // answered.
    ProviderFixture f([&](const RecordedRequest& request) {
        if (requestTitle(request) == "p" && refusals++ < 4)
            return fakes::rateLimited("1");
        // The delay makes the calls overlap; with instant answers the peak of calls in flight
        // could stay below the number of workers taking tasks and prove nothing.
        return replyInFormat(request, "Output of " + requestTitle(request) + ".", std::chrono::milliseconds(20));
    });
    std::vector<PlanTask> tasks = {{"p", {}, {}, "markdown", 5}};
    // The eight variants wait on p, so none can start before the refusals have put the penalty in
    // place.
    for (const auto& variant : variants(8))
        tasks.push_back({variant.id, {"p"}});
    std::vector<std::string> logged;
    auto previous = log::setSink([&](const log::LogLine& line) { logged.push_back(line.prefix + " " + line.message); });
    RunResult result = f.run(makePlan(tasks, "gemini-3.5-flash"), {}, {false, 0});
    // The sink holds `logged` by reference, so the previous one is put back before that vector
    // goes out of scope.
    log::setSink(previous);

    for (const auto& [id, state] : result.taskStates)
        EXPECT_EQ(toString(state.status), "done") << id;
    EXPECT_EQ(f.directory.penalizedProviders(), std::vector<std::string>{"google"});
    // The gateway honoured Retry-After between its attempts; the engine retried the task at once.
    EXPECT_EQ(std::count(f.gatewayWaits.begin(), f.gatewayWaits.end(), std::chrono::milliseconds(1000)), 3);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "[ZorneService] task p rate_limit failure (attempt 1/3); retrying in 0ms"),
        logged.end());
    // Nine tasks have four workers; under the penalty only workers 0 and 1 take tasks.
    EXPECT_EQ(f.gateway.maxActive(), 2);
}

TEST(ProviderRun, TheWallClockBudgetSettlesQueuedTasksAndTheMergeTreeStillRuns)
{
    ProviderFixture f;
    ASSERT_TRUE(f.settings.patch(Json{{"concurrencyMax", 1}}));
    // Each answer moves the fake clock by 600. With one worker the second task still starts at
    // 600, under the limit of 1000, and ends at 1200; the third and fourth are then settled
    // without a request.
    f.afterCall = [&](const RecordedCall&) { f.clock.now += 600; };
    Plan plan = makePlan(variants(4), "gemini-3.5-flash");
    plan.constraints.max_time_ms = 1000;
    RunResult result = f.run(std::move(plan));

    EXPECT_EQ(f.status(result, "task-variant-001"), "done");
    EXPECT_EQ(f.status(result, "task-variant-002"), "done");
    for (const char* id : {"task-variant-003", "task-variant-004"}) {
        EXPECT_EQ(f.status(result, id), "failed");
        EXPECT_TRUE(f.requestsFor(id).empty());
    }
    // The synthesis is built from the two finished variants although the budget is spent, so a run
    // that hit its limit still delivers a result.
    EXPECT_EQ(result.finalArtifact, "Output of Synthesis · L1 · markdown (2 inputs).");
    EXPECT_EQ(toJson(result.telemetry)["time_budget"].dump(), R"({"capMs":1000,"hit":true})");
    // Two variants and one synthesis; the settled tasks cost nothing.
    EXPECT_EQ(result.telemetry.cost["calls"], 3);
}

/// Passes every artifact: verification lands later; the judge needs passing artifacts.
class PassingVerifier : public RunVerifier {
public:
    asio::awaitable<VerificationOutcome> verify(const std::vector<std::string>& keys, const Plan&, const Blackboard& blackboard,
        CancelSignal, const FitnessGenerate&) override
    {
        VerificationOutcome outcome;
        // A key whose artifact is not on the blackboard gets no verdict, as the verdict is built
        // from the artifact's own ids.
        for (const auto& key : keys)
            if (const Artifact* artifact = blackboard.get(key))
                outcome.verdictsByTask.emplace_back(key, verdict(*artifact));
        outcome.summaryLine = std::to_string(keys.size()) + " passed";
        outcome.score = 1;
        outcome.graded = true;
        outcome.verifiedOutputRate = 1.0;
        outcome.counts.pass = static_cast<int64_t>(keys.size());
        co_return outcome;
    }
    asio::awaitable<VerificationOutcome> legacyCheck(const std::string&, CancelSignal) override { co_return VerificationOutcome{}; }
    // Grades a single artifact with the same verdict `verify` gives, so the baseline's verdict can
    // be compared in the same terms.
    asio::awaitable<Json> evaluate(const Artifact& artifact, const Plan&, CancelSignal, const FitnessGenerate&) override
    {
        co_return verdict(artifact);
    }

private:
    // Carries the ids of the artifact and its task, so a verdict can be matched to exactly what
    // was graded.
    static Json verdict(const Artifact& artifact)
    {
        return Json{{"evaluator", "test"}, {"status", "pass"}, {"artifact_id", artifact.id}, {"task_id", artifact.task_id},
            {"kind", artifact.kind}};
    }
};

TEST(ProviderRun, BaselineAndACrossFamilyJudgePanelFromTheRegistrysRotation)
{
    // Keys for Google and OpenCode Go: the premium rotation opens with one Gemini and two Go models.
    const std::string art = "art-task-variant-00";
    const std::string at = "-1700000000000";
    ProviderFixture f(
        [&](const RecordedRequest& request) {
            if (contains(requestText(request), "You are a strict editorial judge")) {
                // The three judges cast the same ballot, so the sums are 15, 27 and 21: the second
                // variant gets rank 0, the third rank 1 and the first rank 2.
                Json scores{{art + "1" + at, 5}, {art + "2" + at, 9}, {art + "3" + at, 7}};
                Json critiques{{art + "2" + at, "Clear and complete."}};
                return replyInFormat(request, Json{{"scores", scores}, {"critiques", critiques}}.dump());
            }
            return answerTask(request);
        },
        {"google", "opencode-go"});
    PassingVerifier verifier;
    f.verifier = &verifier;
    ASSERT_TRUE(f.settings.patch(Json{{"maxGenerations", 0}}));
    Plan plan = makePlan(variants(3), "gemini-3.5-flash");
    // The baseline is asked for without a `modelId`, so routing has to choose its model; the check
    // on `modelUsed` below depends on that.
    plan.mutableMetadata()["compareBaseline"] = Json::object();
    RunResult result = f.run(std::move(plan));

    // Ranked by the summed ballots, stamped on every candidate.
    EXPECT_EQ(result.blackboard.get("task-variant-002")->meta("judge").dump(),
        R"({"kind":"markdown","rank":0,"isWinner":true,"panel":"cross-family","critique":"Clear and complete."})");
    EXPECT_EQ(result.blackboard.get("task-variant-001")->meta("judge")["rank"], 2);
    std::vector<std::string> judgeTargets;
    for (const auto& request : f.fake.requests())
        if (contains(requestText(request), "You are a strict editorial judge"))
            judgeTargets.push_back(request.path + " " + request.json().value("model", ""));
    ASSERT_EQ(judgeTargets.size(), 6u); // pre-merge grading and generation 1
    // Judges of one round may arrive in any order, so the first three targets are sorted before
    // they are compared. Sorting all six would mix the two rounds and could hide a wrong panel in
    // one of them.
    std::sort(judgeTargets.begin(), judgeTargets.begin() + 3);
    EXPECT_EQ(judgeTargets[0], "/go/v1/chat/completions kimi-k3");
    EXPECT_EQ(judgeTargets[1], "/go/v1/chat/completions mimo-v2.5-pro");
    // The trailing space is meant: this format names the model in the path and not in the body, so
    // `value("model", "")` adds nothing after the separator.
    EXPECT_EQ(judgeTargets[2], "/v1beta/models/gemini-3.1-pro-preview:generateContent ");

    // The merge tree leads with the winner.
    const std::string synthesis = requestText(f.requestsFor("Synthesis · L1 · markdown (3 inputs)").at(0));
    // The second task comes first here: the judges' ranking, not the plan's order, decides which
    // variant opens the synthesis prompt.
    EXPECT_TRUE(contains(synthesis, "--- VARIANT 1 of 3 (source: task-variant-002) ---\nOutput of task-variant-002.\n"
                                    "⟦evidence: PASSED verification · 🏆 judge-panel winner — use as the synthesis spine⟧"));

    // The baseline: the prompt alone to the routed model, graded and joined.
    const Artifact* baseline = result.blackboard.get("__baseline__");
    ASSERT_NE(baseline, nullptr);
    EXPECT_EQ(baseline->content, "Output of .");
    EXPECT_EQ(baseline->meta("modelUsed"), "gemini-3-flash-preview");
    EXPECT_EQ(baseline->meta("providerUsed"), "google");
    EXPECT_EQ(baseline->meta("usage")["inputTokens"], 11);
    EXPECT_EQ(toJson(result.telemetry)["baseline"]["verdict"]["status"], "pass");
    auto requests = f.fake.requests();
    // The baseline's request has no title to search by, so it is found by its model's path, which
    // no other call in this run uses.
    auto baselineRequest = std::find_if(requests.begin(), requests.end(),
        [](const RecordedRequest& r) { return r.path.ends_with("gemini-3-flash-preview:generateContent"); });
    ASSERT_NE(baselineRequest, requests.end());
    Json body = baselineRequest->json();
    // The body must hold the user's prompt and nothing else: a system instruction or added context
    // would make the comparison with a bare model call unfair.
    EXPECT_EQ(body["contents"].dump(), R"([{"role":"user","parts":[{"text":"Write about bridges"}]}])");
    EXPECT_FALSE(body.contains("systemInstruction"));
    EXPECT_EQ(body["generationConfig"]["temperature"], 0.7);
}

} // namespace
} // namespace zornes::engine::testing
