// The task operations on the run in flight: they act on the run's own state,
// so its later snapshots and its final record keep what they changed, and
// only the task that is running itself refuses them. On a stored run, a task
// being retried is the one running.
#include "lifecycle_harness.hpp"
#include "task_answers.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/storage/storage_service.hpp"

#include "fakes/fake_provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zornes::runs {
namespace {

using testing::LifecycleHarness;
using testing::TaskAnswers;
using testing::awaitTaskRequest;
using namespace std::chrono_literals;

// When the wait below fails, runId is set but both task fields are empty, so tests check doneTasks
// before they use an id from it.
struct RunInFlight {
    std::string runId;
    std::vector<std::string> doneTasks;
    std::string runningTask;
};

/// Starts a run of `variants` variants and waits until its snapshot shows `answering` of them done and
/// the others running.
RunInFlight startWithOneTaskHanging(LifecycleHarness& harness, const std::string& prompt, int variants,
                                    std::size_t answering)
{
    RunInFlight run;
    run.runId = harness.send(prompt, Json{{"variantCount", variants}});
    // Polls the stored record rather than events, for up to 1200 pauses of 50 ms, which is 60 s
    // plus the time of the reads.
    for (int i = 0; i < 1200; ++i) {
        // Early snapshots may have no taskStates yet; the empty default makes them count as not
        // ready.
        const Json states = harness.stored(run.runId).at("run").value("taskStates", Json::object());
        std::vector<std::string> done, running;
        for (const auto& [id, state] : states.items()) {
            const std::string status = state.value("status", "");
            if (status == "done")
                done.push_back(id);
            else if (status == "running")
                running.push_back(id);
        }
        // The size check rules out tasks in any further state, such as queued. With three variants
        // and `answering` 2 there must be exactly three states: two done and one running.
        if (done.size() == answering && running.size() == 1 && states.size() == answering + 1) {
            run.doneTasks = done;
            run.runningTask = running.front();
            return run;
        }
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the run never had " << answering << " task(s) done and one running";
    return run;
}

std::vector<Json> artifactsOfTask(const Json& stored, const std::string& taskId)
{
    std::vector<Json> out;
    for (const Json& artifact : stored.at("artifacts"))
        if (textOr(objectAt(artifact, "metadata"), "taskId") == taskId)
            out.push_back(artifact);
    return out;
}

const Json& planTask(const Json& stored, const std::string& taskId)
{
    // The returned reference points into `stored`, so the caller must keep that record alive while
    // using it. An unknown id gives a shared empty object instead.
    for (const Json& task : stored.at("run").at("plan").at("tasks"))
        if (task.at("task_id") == taskId)
            return task;
    static const Json none = Json::object();
    return none;
}

std::string titleOf(const Json& stored, const std::string& taskId)
{
    // Titles link a task id to its model calls: the scripted answers and the request waits go by
    // title, while the core's methods go by id.
    return textOr(planTask(stored, taskId), "title");
}

/// A two-variant run in flight with one task done (`done`) and the other hanging; `before` is its record then.
struct OneTaskDone {
    // The answers outlive the fake, whose thread may still be reading them as it stops.
    TaskAnswers answers{1};
    fakes::FakeProvider fake;
    // Declared after the fake, so it is destroyed first and the core has stopped before the
    // provider it calls goes away.
    LifecycleHarness harness;
    RunInFlight run;
    std::string done;
    Json before;

    explicit OneTaskDone(const std::string& tag) : harness(fake, testing::testDataFolder(tag))
    {
        // The answers are installed before the run starts, so they already cover its first call.
        answers.install(fake);
        run = startWithOneTaskHanging(harness, "Write two slogans for a bike shop", 2, 1);
        done = run.doneTasks.empty() ? std::string() : run.doneTasks.front();
        // Read while the second task hangs, this is the baseline that later records are compared
        // with.
        before = harness.stored(run.runId);
    }
};

/// Cancels the run, waits for its end and gives what it stored.
Json cancelAndRead(LifecycleHarness& harness, const std::string& runId)
{
    EXPECT_TRUE(harness.call("runs.cancel", Json{{"runId", runId}}).has_value());
    // The search starts at the first recorded event, so this suits only a run that has not ended
    // before; an earlier end would be taken for this one.
    EXPECT_EQ(harness.waitForEnd(runId), "cancelled");
    return harness.stored(runId);
}

// Works through three stages while the second task hangs: the hanging task refuses the operations,
// the finished one accepts a retry and a model change, and the record is then read both during the
// run and after cancelling it. The second reading shows that the run's own later saves did not put
// back the old state.
TEST(LiveTaskOperations, ARetryAndAModelChangeOfAFinishedTaskLandInTheRunInFlightAndItsFinalRecord)
{
    OneTaskDone fixture("live-retry");
    ASSERT_FALSE(fixture.done.empty());
    auto& harness = fixture.harness;
    const RunInFlight& run = fixture.run;
    const std::string& done = fixture.done;
    const Json& before = fixture.before;
    // The retry must raise this count by exactly one. The model change that follows must leave it
    // alone, since it does not run the task again.
    const int64_t attempts = before.at("run").at("taskStates").at(done).at("attempts");

    // Only the running task refuses.
    struct Refusal {
        std::string method;
        std::string text;
    };
    for (const Refusal& refusal :
         {Refusal{"runs.retryTask", "wait for it to finish or cancel the run first."},
          Refusal{"runs.resetTask", "wait for it to finish or cancel the run first."},
          Refusal{"runs.changeModel", "wait for it to finish before changing its model."}}) {
        auto refused = harness.call(refusal.method, Json{{"runId", run.runId}, {"taskId", run.runningTask}});
        ASSERT_TRUE(refused.has_error()) << refusal.method;
        EXPECT_EQ(refused.error().message, "Task " + run.runningTask + " is currently running — " + refusal.text);
    }

    auto retried = harness.call("runs.retryTask", Json{{"runId", run.runId}, {"taskId", done}});
    ASSERT_TRUE(retried.has_value()) << retried.error().message;
    const std::string artifactId = retried->at("artifact").at("id");
    auto changed = harness.call("runs.changeModel", Json{{"runId", run.runId}, {"taskId", done}, {"modelId", "m-pinned"}});
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    // This reading comes before the cancel, so the changes are already stored while the run is in
    // flight and not just when it ends.
    Json during = harness.stored(run.runId);
    EXPECT_EQ(during.at("run").at("taskStates").at(done).at("status"), "done");
    EXPECT_EQ(during.at("run").at("taskStates").at(done).at("attempts"), attempts + 1);
    EXPECT_EQ(during.at("run").at("taskStates").at(run.runningTask).at("status"), "running");

    Json after = cancelAndRead(harness, run.runId);
    EXPECT_EQ(after.at("run").at("taskStates").at(done).at("status"), "done");
    EXPECT_EQ(after.at("run").at("taskStates").at(done).at("attempts"), attempts + 1);
    // The hanging task never got its answer, so the cancel ends it as "aborted", while the retried
    // one stays "done".
    EXPECT_EQ(after.at("run").at("taskStates").at(run.runningTask).at("status"), "aborted");
    EXPECT_EQ(planTask(after, done).value("model_override", ""), "m-pinned");
    const std::vector<Json> kept = artifactsOfTask(after, done);
    // A fatal check, because the lines below index the first entry. Two entries would mean that
    // the retry added an artifact beside the old one instead of replacing it.
    ASSERT_EQ(kept.size(), 1u) << "the task's older artifact is gone";
    EXPECT_EQ(kept[0].at("id"), artifactId);
    EXPECT_EQ(kept[0].at("metadata").value("retried", false), true) << "the driver's saves keep the retry's record";
    EXPECT_EQ(kept[0].value("score", 0.0), 0.85);
}

// A reset differs from a retry in that the call does not run the task itself: it drops the
// artifact and leaves the task for the run in flight to pick up again.
TEST(LiveTaskOperations, AResetDuringTheRunQueuesTheTaskForTheRunAndTheNextSnapshotsKeepItsArtifactGone)
{
    OneTaskDone fixture("live-reset");
    ASSERT_FALSE(fixture.done.empty());
    auto& fake = fixture.fake;
    auto& answers = fixture.answers;
    auto& harness = fixture.harness;
    const RunInFlight& run = fixture.run;
    const std::string& done = fixture.done;
    const Json& before = fixture.before;
    // The ids are collected before the reset, since afterwards the record no longer has them. The
    // answer must list the same ids in the same order.
    std::vector<std::string> old;
    for (const Json& artifact : artifactsOfTask(before, done))
        old.push_back(artifact.at("id"));
    ASSERT_FALSE(old.empty());
    // Run again, the task hangs: it stays visibly the run's own work.
    answers.hold(titleOf(before, done));
    // Counted before the reset, so the wait further down cannot be satisfied by the request the
    // task made the first time.
    const std::size_t seen = fake.requestCount();

    auto reset = harness.call("runs.resetTask", Json{{"runId", run.runId}, {"taskId", done}});
    ASSERT_TRUE(reset.has_value()) << reset.error().message;
    EXPECT_EQ(reset->at("deletedArtifactIds"), Json(old));
    // The held answer keeps the second attempt from finishing, so no new artifact can appear and
    // an empty list is the right result here and after the cancel.
    EXPECT_TRUE(artifactsOfTask(harness.stored(run.runId), done).empty());

    // The run takes the task back and runs it again; no snapshot brings the old state back.
    EXPECT_TRUE(awaitTaskRequest(fake, seen, titleOf(before, done))) << "the reset task never ran again";
    Json after = cancelAndRead(harness, run.runId);
    EXPECT_EQ(after.at("run").at("taskStates").at(done).at("status"), "aborted");
    // The task had already been attempted before the reset. A count carried over would therefore
    // be above 1; 1 stands for the second run of the task alone.
    EXPECT_EQ(after.at("run").at("taskStates").at(done).at("attempts"), 1) << "counted afresh from the reset";
    EXPECT_TRUE(artifactsOfTask(after, done).empty()) << "a reset task's artifact came back";
}

// Two retries change the same run's state at nearly the same time. If one saved a copy of the
// record taken before the other finished, the other's artifact or state would be lost, which the
// checks per task would show.
TEST(LiveTaskOperations, TwoRetriesAtOnceOnTheRunInFlightBothSurvive)
{
    TaskAnswers answers(2);
    fakes::FakeProvider fake;
    answers.install(fake);
    LifecycleHarness harness(fake, testing::testDataFolder("live-two-retries"));
    // Three variants with two answered leave two tasks to retry and one that keeps the run in
    // flight.
    RunInFlight run = startWithOneTaskHanging(harness, "Write three slogans for a bike shop", 3, 2);
    ASSERT_EQ(run.doneTasks.size(), 2u);

    // The error values are placeholders until the calls return. Each thread writes its own result
    // and the test reads them after both joins, so no lock is needed.
    Result<Json> first = makeError("unset", ""), second = makeError("unset", "");
    std::thread a([&] { first = harness.call("runs.retryTask", Json{{"runId", run.runId}, {"taskId", run.doneTasks[0]}}); });
    std::thread b([&] { second = harness.call("runs.retryTask", Json{{"runId", run.runId}, {"taskId", run.doneTasks[1]}}); });
    a.join();
    b.join();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(second.has_value()) << second.error().message;

    Json after = cancelAndRead(harness, run.runId);
    // The results are paired by pointer, so each task is checked against the answer to its own
    // retry without copying it.
    for (const auto& [task, answer] : {std::pair{run.doneTasks[0], &first}, std::pair{run.doneTasks[1], &second}}) {
        EXPECT_EQ(after.at("run").at("taskStates").at(task).at("status"), "done") << task;
        const std::vector<Json> kept = artifactsOfTask(after, task);
        ASSERT_EQ(kept.size(), 1u) << task;
        EXPECT_EQ(kept[0].at("id"), (*answer)->at("artifact").at("id")) << task;
    }
}

// Cancels the run while a retry of its finished task waits for the model. The retry must fail and
// leave no trace: neither a changed state nor a lost artifact.
TEST(LiveTaskOperations, ARetryCancelledWithItsRunLeavesTheTaskAsItWasAndNothingRunning)
{
    OneTaskDone fixture("live-retry-cancelled");
    ASSERT_FALSE(fixture.done.empty());
    auto& fake = fixture.fake;
    auto& answers = fixture.answers;
    auto& harness = fixture.harness;
    const RunInFlight& run = fixture.run;
    const std::string& done = fixture.done;
    const Json& before = fixture.before;
    // The hold comes before the retry starts; otherwise the retry could be answered and finish
    // before the cancel.
    answers.hold(titleOf(before, done));
    const std::size_t seen = fake.requestCount();

    Result<Json> retry = makeError("unset", "");
    std::thread retrying([&] { retry = harness.call("runs.retryTask", Json{{"runId", run.runId}, {"taskId", done}}); });
    // Waiting for the request makes sure that the cancel meets a retry in progress. The check is
    // not fatal, because returning here would destroy a thread that is not joined and end the
    // process.
    EXPECT_TRUE(awaitTaskRequest(fake, seen, titleOf(before, done)));
    EXPECT_EQ(harness.stored(run.runId).at("run").at("taskStates").at(done).at("status"), "running")
        << "the run shows its task retried";
    Json after = cancelAndRead(harness, run.runId);
    // Joined after the cancel, since the retry's answer is held and the cancel is what lets the
    // call return.
    retrying.join();
    EXPECT_TRUE(retry.has_error());
    // The whole state is compared, so the attempt count must also be back at its earlier value.
    EXPECT_EQ(after.at("run").at("taskStates").at(done), before.at("run").at("taskStates").at(done));
    EXPECT_EQ(artifactsOfTask(after, done), artifactsOfTask(before, done)) << "its artifact is kept";
    for (const auto& [id, state] : after.at("run").at("taskStates").items())
        EXPECT_NE(state.at("status"), "running") << id;
}

// The run has already ended here, so cancel has just the retries to act on. The first retry
// finishes while the second still waits, and its finishing must not take away the second one's
// ability to be cancelled.
TEST(LiveTaskOperations, EachRetryOfAStoredRunAnswersCancelWhileItRunsWhateverTheOthersDo)
{
    TaskAnswers answers(1);
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("retry-cancel-children"));
    // The scripted answers are installed further down, so this run is served by the fake's own
    // responder and finishes with both tasks.
    const std::string runId = testing::finishedTwoVariantRun(harness, "Write two mottos for a bakery");
    ASSERT_FALSE(runId.empty());
    const Json before = harness.stored(runId);
    const std::string first = before.at("run").at("plan").at("tasks")[0].at("task_id");
    const std::string second = before.at("run").at("plan").at("tasks")[1].at("task_id");
    // The first retry is answered after a while, the second never: the first ends while the second runs.
    answers.answerAfter(titleOf(before, first), 1500ms);
    answers.hold(titleOf(before, second));
    answers.install(fake);
    std::size_t seen = fake.requestCount();

    Result<Json> firstRetry = makeError("unset", ""), secondRetry = makeError("unset", "");
    std::thread firstThread([&] { firstRetry = harness.call("runs.retryTask", Json{{"runId", runId}, {"taskId", first}}); });
    EXPECT_TRUE(awaitTaskRequest(fake, seen, titleOf(before, first)));
    // Counted again before the second retry, so the next wait looks past the requests seen so far.
    seen = fake.requestCount();
    std::thread secondThread([&] { secondRetry = harness.call("runs.retryTask", Json{{"runId", runId}, {"taskId", second}}); });
    EXPECT_TRUE(awaitTaskRequest(fake, seen, titleOf(before, second)));
    // The first retry is over from here on, while the second is still held, which is the situation
    // the cancel below has to handle.
    firstThread.join();
    ASSERT_TRUE(firstRetry.has_value()) << firstRetry.error().message;

    auto cancel = harness.call("runs.cancel", Json{{"runId", runId}});
    // The second call can return because of the cancel; its answer is never released.
    secondThread.join();
    ASSERT_TRUE(cancel.has_value());
    EXPECT_EQ(cancel->at("cancelled"), true) << "the retry still running answers cancel";
    EXPECT_TRUE(secondRetry.has_error());
}

// Repeats the same checks for a retry that succeeds, fails or is cancelled. During the retry the
// task counts as running, and afterwards that mark must be gone whichever way it ended; a leftover
// would make the closing checks of the round fail.
TEST(LiveTaskOperations, ATaskOfAStoredRunBeingRetriedCountsAsRunningUntilItsRetryEndsHoweverItEnds)
{
    TaskAnswers answers(8);
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("stored-retry-running"));
    const std::string runId = testing::finishedTwoVariantRun(harness, "Write two mottos for a bakery");
    ASSERT_FALSE(runId.empty());
    const Json before = harness.stored(runId);
    const std::string retried = before.at("run").at("plan").at("tasks")[0].at("task_id");
    const std::string other = before.at("run").at("plan").at("tasks")[1].at("task_id");
    // The retried task lies downstream of the other one.
    harness.onCore([&](CoreServices& services) {
        auto& storage = coreStorage(services);
        Json stored = **storage.getRun(Json(runId));
        // The edge replaces whatever edges the plan had. With `other` leading to `retried`,
        // resetting downstream of `other` reaches exactly one task, which is the 1 in the expected
        // banner.
        stored["plan"]["edges"] = Json::array({Json{{"from", other}, {"to", retried}}});
        ASSERT_TRUE(storage.saveRun(stored).has_value());
    });
    answers.install(fake);
    const std::string title = titleOf(before, retried);
    const std::string running = "Task " + retried + " is currently running — ";
    const std::string downstreamBanner =
        "Cannot reset: 1 downstream task is currently running. Wait or cancel the run first.";

    enum class End { Succeeds, Fails, Cancelled };
    for (End end : {End::Succeeds, End::Fails, End::Cancelled}) {
        SCOPED_TRACE(end == End::Succeeds ? "succeeds" : end == End::Fails ? "fails" : "cancelled");
        // The gate is set anew in each round and before the retry starts, so the task stays
        // running until the test has made its checks. The second argument chooses whether the
        // answer, once let through, is a failure.
        answers.gate(title, end == End::Fails);
        const std::size_t seen = fake.requestCount();
        Result<Json> retry = makeError("unset", "");
        std::thread retrying([&] { retry = harness.call("runs.retryTask", Json{{"runId", runId}, {"taskId", retried}}); });
        EXPECT_TRUE(awaitTaskRequest(fake, seen, title));

        for (const auto& [method, wait] : {std::pair{"runs.retryTask", "wait for it to finish or cancel the run first."},
                                           std::pair{"runs.resetTask", "wait for it to finish or cancel the run first."},
                                           std::pair{"runs.changeModel", "wait for it to finish before changing its model."}}) {
            auto refused = harness.call(method, Json{{"runId", runId}, {"taskId", retried}});
            EXPECT_TRUE(refused.has_error()) << method;
            // The message is read only if there is an error, so an operation that was wrongly
            // accepted is reported without touching an error that is not there.
            if (refused.has_error()) {
                EXPECT_EQ(refused.error().message, running + wait) << method;
            }
        }
        // The check and the reset itself are asked separately: the check succeeds and carries the
        // banner as data, while the reset fails with the same text as its error.
        auto check = harness.call("runs.resetDownstreamCheck", Json{{"runId", runId}, {"taskId", other}});
        ASSERT_TRUE(check.has_value());
        EXPECT_EQ(check->value("banner", ""), downstreamBanner);
        auto downstream = harness.call("runs.resetDownstream", Json{{"runId", runId}, {"taskId", other}});
        EXPECT_TRUE(downstream.has_error());
        if (downstream.has_error()) {
            EXPECT_EQ(downstream.error().message, downstreamBanner);
        }
        // The run's other task is not running: its operations go ahead.
        auto otherRetry = harness.call("runs.retryTask", Json{{"runId", runId}, {"taskId", other}});
        EXPECT_TRUE(otherRetry.has_value()) << otherRetry.error().message;
        auto otherModel = harness.call("runs.changeModel", Json{{"runId", runId}, {"taskId", other}, {"modelId", "m-other"}});
        EXPECT_TRUE(otherModel.has_value()) << otherModel.error().message;

        // In the cancelled round the gate is never opened, so the retry can end through the cancel
        // alone. The other two rounds open it and let the scripted answer decide.
        if (end == End::Cancelled) {
            auto cancel = harness.call("runs.cancel", Json{{"runId", runId}});
            EXPECT_TRUE(cancel.has_value() && cancel->value("cancelled", false));
        } else
            answers.open(title);
        retrying.join();
        // Only the round with a good answer may give a value; a failed and a cancelled retry must
        // both come back as errors.
        EXPECT_EQ(retry.has_value(), end == End::Succeeds) << (retry.has_error() ? retry.error().message : "");
        const Json after = harness.stored(runId);
        if (end == End::Succeeds && retry.has_value()) {
            const std::vector<Json> kept = artifactsOfTask(after, retried);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept[0].at("id"), retry->at("artifact").at("id"));
        }
        // The other task's model was changed while this retry was under way, so a retry that saved
        // the run as it was at its start would undo that change.
        EXPECT_EQ(planTask(after, other).value("model_override", ""), "m-other") << "the other task's change stays";

        // The task runs no more: its operations go ahead again.
        auto question = harness.call("runs.resetDownstreamCheck", Json{{"runId", runId}, {"taskId", other}});
        ASSERT_TRUE(question.has_value());
        // The banner field must be absent, not merely empty, once no downstream task is running.
        EXPECT_FALSE(question->contains("banner")) << question->dump();
        auto cleared = harness.call("runs.changeModel", Json{{"runId", runId}, {"taskId", retried}});
        EXPECT_TRUE(cleared.has_value()) << cleared.error().message;
    }
}

} // namespace
} // namespace zornes::runs
