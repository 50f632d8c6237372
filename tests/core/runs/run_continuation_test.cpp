// A run killed midway is continued after a restart: only its unfinished
// tasks run, against the loopback fake provider, and its finished work is
// kept as it was.
#include "lifecycle_harness.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/runs/workspace/granted_files.hpp"

#include "fakes/fake_provider.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>


namespace zornes::runs {
namespace {

using testing::LifecycleHarness;
using namespace std::chrono_literals;

// Kills a run after one of its two tasks is stored, opens the same data folder with a second
// harness and continues the run there. The proof is taken from two sides: the stored record, where
// the finished task keeps its attempts and artifact, and the request bodies the provider received.
TEST(RunContinuation, AKilledRunContinuedAfterARestartRunsOnlyItsUnfinishedTasks)
{
    fakes::FakeProvider fake;
    const auto dir = testing::testDataFolder("continue-killed");
    const std::string runId = testing::killMidway(fake, dir);
    ASSERT_FALSE(runId.empty()) << "no artifact and snapshot were written";

    LifecycleHarness restarted(fake, dir);
    Json before = restarted.stored(runId);
    // The killed run reads as "cancelled" once the new core has opened the folder, with the single
    // artifact written before the kill.
    ASSERT_EQ(before.at("run").at("status"), "cancelled");
    ASSERT_EQ(before.at("artifacts").size(), 1u);
    const Json kept = before.at("artifacts")[0];
    const std::string doneTask = kept.at("metadata").at("taskId");
    std::string doneDescription, openTask, openDescription;
    // The conditional picks which of the two strings is assigned, so the finished task's brief and
    // the open one's are sorted in one pass. This counts on a plan of two tasks; with more, the
    // last open one would win.
    for (const Json& task : before.at("run").at("plan").at("tasks"))
        (task.at("task_id") == doneTask ? doneDescription : openDescription) = task.at("description");
    for (const Json& task : before.at("run").at("plan").at("tasks"))
        if (task.at("task_id") != doneTask)
            openTask = task.at("task_id");
    ASSERT_FALSE(openTask.empty());
    // The request check further down tells the tasks apart by their descriptions alone, so equal
    // ones would make it meaningless.
    ASSERT_NE(doneDescription, openDescription);

    auto audit = restarted.call("runs.resumeAudit", Json{{"runId", runId}});
    ASSERT_TRUE(audit.has_value()) << audit.error().message;
    // The two tasks of the plan split into one that can run and one already done; the audit itself
    // starts nothing.
    EXPECT_EQ(*audit, (Json{{"eligible", 1}, {"blocked", 0}, {"alreadyDone", 1}}));

    // Ungraded: grading and breeding show the finished task's brief to the provider again, without running it.
    ASSERT_TRUE(restarted.call("settings.zorne.patch", Json{{"fitnessEnabled", false}}).has_value());
    // The call returns once the continuation has started, not when it ends, which is why the
    // second call below can meet a run still in progress.
    auto continued = restarted.call("runs.continue", Json{{"runId", runId}});
    ASSERT_TRUE(continued.has_value()) << continued.error().message;
    // A second continue while it runs is refused with its text.
    auto again = restarted.call("runs.continue", Json{{"runId", runId}});
    ASSERT_TRUE(again.has_error());
    EXPECT_EQ(again.error().message, "Wait for the current run to finish before continuing.");
    EXPECT_EQ(restarted.waitForEnd(runId), "complete");

    Json after = restarted.stored(runId);
    EXPECT_EQ(after.at("run").at("taskStates").at(doneTask).at("status"), "done");
    // An unchanged attempt count shows that the finished task was not started again, which its
    // "done" status alone would not prove.
    EXPECT_EQ(after.at("run").at("taskStates").at(doneTask).at("attempts"),
              before.at("run").at("taskStates").at(doneTask).at("attempts"));
    EXPECT_EQ(after.at("run").at("taskStates").at(openTask).at("status"), "done");
    bool keptUnchanged = false, openProduced = false;
    // keptUnchanged turns true only if the old artifact is found under its old id with the same
    // content, so a deleted or rewritten one fails the check below.
    for (const Json& artifact : after.at("artifacts")) {
        if (artifact.at("id") == kept.at("id"))
            keptUnchanged = artifact.at("content") == kept.at("content");
        openProduced = openProduced || textOr(objectAt(artifact, "metadata"), "taskId") == openTask;
    }
    EXPECT_TRUE(keptUnchanged) << "the finished task's artifact is reused as it was";
    EXPECT_TRUE(openProduced);
    // The provider saw the unfinished task, and the finished one only beside it (the merge of the two):
    // never on its own, as a run of that task would be. Request bodies are JSON text.
    auto inBody = [](const std::string& text) {
        // Escapes the text as it stands inside a JSON string and cuts off the outer quotes: a "b"
        // is dumped as "a \"b\"" and searched for as a \"b\". Without this, a brief with quotes or
        // line breaks would not be found.
        const std::string quoted = Json(text).dump();
        return quoted.substr(1, quoted.size() - 2);
    };
    bool sawOpen = false;
    for (const auto& request : fake.requests()) {
        // A merge (or a reviewer of it) shows the finished task beside the others, shortened as it sees fit.
        if (request.body.find("MERGER CONTEXT") != std::string::npos || testing::isMemoryMiningRequest(request))
            continue;
        // A body with only the finished brief means that task ran again and fails the test; one
        // with both is allowed; one with only the open brief is the run being looked for.
        const bool done = request.body.find(inBody(doneDescription)) != std::string::npos;
        const bool open = request.body.find(inBody(openDescription)) != std::string::npos;
        EXPECT_FALSE(done && !open) << "the finished task ran again: " << request.body.substr(0, 600);
        sawOpen = sawOpen || (open && !done);
    }
    // Without this the loop would also pass if the provider had received no request for the open
    // task.
    EXPECT_TRUE(sawOpen);
}

// Takes a finished run, rewrites its stored record into one stopped during its merges, and
// continues it. The two planted syntheses must vanish from the plan and the artifacts and must not
// reach the provider, while the reused artifact has to keep the marks planted on it.
TEST(RunContinuation, ContinuingAStoppedMergeTreeDropsItsUnfinishedSynthesesAndKeepsReusedArtifactsAsTheyWere)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("continue-merge-tree"));
    const std::string runId = testing::finishedTwoVariantRun(harness, "Write two taglines for a florist");
    ASSERT_FALSE(runId.empty());
    Json before = harness.stored(runId);
    const Json variants = before.at("run").at("plan").at("tasks");
    ASSERT_GE(variants.size(), 2u);
    // The planted syntheses borrow the role of a real variant, so their specs name a role that the
    // run already uses.
    const std::string role = variants[0].at("execution").at("agent_role");
    std::string reusedId;
    for (const Json& artifact : before.at("artifacts"))
        if (textOr(objectAt(artifact, "metadata"), "taskId") == variants[0].at("task_id").get<std::string>())
            reusedId = artifact.at("id");
    ASSERT_FALSE(reusedId.empty());

    // The run as a wall-clock stop inside its merge tree leaves it: two syntheses not yet run, one marked
    // on its spec, one known only from the spawn ledger of an older build.
    const std::vector<std::string> syntheses = {"task-synthesis-0-old1", "task-synthesis-0-old2"};
    // Edits the stored records directly on the core. A failed ASSERT in here leaves just the
    // lambda, so the test itself would go on to its next step.
    harness.onCore([&](CoreServices& services) {
        auto& storage = coreStorage(services);
        Json run = **storage.getRun(Json(runId));
        // The two differ on purpose. The first carries mergeTreeLevel and is "running"; the second
        // has no such mark, is "queued", and can be recognised only by the ledger entry written
        // after the loop.
        for (size_t i = 0; i < syntheses.size(); ++i) {
            Json task{{"task_id", syntheses[i]},
                      {"title", "Synthesis · L1 · markdown (2 inputs)"},
                      {"description", "OLD BRACKET SYNTHESIS " + std::to_string(i)},
                      {"output", {{"kind", "markdown"}}},
                      {"inputs", {{"from_blackboard", Json::array({variants[0].at("task_id"), variants[1].at("task_id")})},
                                  {"from_user_prompt", true}}},
                      {"execution", {{"agent_role", role}, {"priority", 4}}},
                      {"depends_on", Json::array()}};
            if (i == 0)
                task["mergeTreeLevel"] = 1;
            run["plan"]["tasks"].push_back(task);
            run["taskStates"][syntheses[i]] = Json{{"status", i == 0 ? "running" : "queued"}, {"attempts", 1}};
        }
        // Only the second synthesis is entered here, so each of the two ways of recognising one is
        // tested by itself.
        run["telemetry"]["dynamic_spawns"] = Json::array({Json{{"reason", "bracket_merge"}, {"task_id", syntheses[1]}}});
        // The run really ended "complete"; the status is overwritten so that the record matches a
        // stopped run.
        run["status"] = "cancelled";
        ASSERT_TRUE(storage.saveRun(run).has_value());
        // The values planted here are unlike what a fresh artifact would be expected to hold, such
        // as version 3 and createdAt 123, so a record built anew instead of carried over shows up
        // in the checks at the end.
        Json artifact = **storage.getArtifact(Json(reusedId));
        artifact["metadata"]["pinned"] = true;
        artifact["metadata"]["retried"] = true;
        // Appended while the first run executed, its task is one of the plan the continuation starts from.
        artifact["metadata"]["isDynamic"] = true;
        artifact["version"] = 3;
        artifact["score"] = 0.42;
        artifact["createdAt"] = 123;
        ASSERT_TRUE(storage.saveArtifact(artifact).has_value());
    });
    // Leaves only the continuation's requests for the search below, without those of the first
    // run.
    fake.clearRequests();

    // The run's first end is behind: wait for the end of the continued run, which saves the reused work again.
    const std::size_t firstRun = harness.events().size();
    auto continued = harness.call("runs.continue", Json{{"runId", runId}});
    ASSERT_TRUE(continued.has_value()) << continued.error().message;
    EXPECT_EQ(harness.waitForEnd(runId, firstRun), "complete");

    // Both planted descriptions start with the same words, so one search covers the two of them.
    for (const auto& request : fake.requests())
        EXPECT_EQ(request.body.find("OLD BRACKET SYNTHESIS"), std::string::npos) << "an old synthesis ran as a task";
    Json after = harness.stored(runId);
    for (const Json& task : after.at("run").at("plan").at("tasks"))
        EXPECT_EQ(std::find(syntheses.begin(), syntheses.end(), task.at("task_id").get<std::string>()), syntheses.end());
    bool reusedFound = false;
    // Checks two things in one pass: no artifact belongs to a planted synthesis, and the reused
    // one still has its flags, version, score and creation time. reusedFound keeps the second
    // check from passing when the artifact is gone.
    for (const Json& artifact : after.at("artifacts")) {
        const std::string taskId = textOr(objectAt(artifact, "metadata"), "taskId");
        EXPECT_EQ(std::find(syntheses.begin(), syntheses.end(), taskId), syntheses.end());
        if (artifact.at("id") == reusedId) {
            reusedFound = true;
            EXPECT_EQ(artifact.at("metadata").value("pinned", false), true);
            EXPECT_EQ(artifact.at("metadata").value("retried", false), true);
            EXPECT_EQ(artifact.at("metadata").value("isDynamic", false), true);
            EXPECT_EQ(artifact.value("version", int64_t{0}), 3);
            EXPECT_EQ(artifact.value("score", 0.0), 0.42);
            EXPECT_EQ(artifact.value("createdAt", int64_t{0}), 123);
        }
    }
    EXPECT_TRUE(reusedFound);
    // The first synthesis was stored as "running", so a state left over from it would be caught
    // here.
    for (const auto& [id, state] : after.at("run").at("taskStates").items())
        EXPECT_NE(state.at("status"), "running") << id;
}

// Resets one task of a completed run and checks that this only prepares work: the task becomes
// eligible again and loses its artifacts, but nothing is run and the run keeps its status.
TEST(RunContinuation, ResettingATaskOfAStoredRunQueuesItAndDeletesItsArtifacts)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("reset-task"));
    std::string runId = harness.send("Write two taglines for a florist", Json{{"variantCount", 2}});
    ASSERT_EQ(harness.waitForEnd(runId), "complete");
    Json before = harness.stored(runId);
    const std::string taskId = before.at("run").at("plan").at("tasks")[0].at("task_id");
    // Collected before the reset, since the ids cannot be read from the run afterwards. The
    // comparison with deletedArtifactIds below is of whole arrays, so the order counts too.
    std::vector<std::string> ofTask;
    for (const Json& artifact : before.at("artifacts"))
        if (textOr(objectAt(artifact, "metadata"), "taskId") == taskId)
            ofTask.push_back(artifact.at("id"));
    ASSERT_FALSE(ofTask.empty());

    auto reset = harness.call("runs.resetTask", Json{{"runId", runId}, {"taskId", taskId}});
    ASSERT_TRUE(reset.has_value()) << reset.error().message;
    EXPECT_EQ(reset->at("deletedArtifactIds"), Json(ofTask));
    Json after = harness.stored(runId);
    EXPECT_EQ(after.at("run").at("status"), "complete") << "a snapshot keeps the final status";
    EXPECT_EQ(after.at("run").at("taskStates").at(taskId).at("status"), "queued");
    // A reset starts the count over at 0, whereas a retry, in the next test, adds one to it.
    EXPECT_EQ(after.at("run").at("taskStates").at(taskId).at("attempts"), 0);
    for (const Json& artifact : after.at("artifacts"))
        EXPECT_NE(textOr(objectAt(artifact, "metadata"), "taskId"), taskId);

    auto audit = harness.call("runs.resumeAudit", Json{{"runId", runId}});
    ASSERT_TRUE(audit.has_value());
    // The run was complete, so the single eligible task is the one just reset.
    EXPECT_EQ(audit->at("eligible"), 1);

    // The artifact used here belongs to a task that was not reset. It has not been pinned before,
    // so the first toggle must answer with true.
    auto pinned = harness.call("runs.togglePin", Json{{"artifactId", after.at("artifacts")[0].at("id")}});
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->at("artifact").at("metadata").at("pinned"), true);
}

// Retries one task after moving it to another provider's model, then checks the answer, the stored
// artifact, the deleted ids and the task state against what was noted before. Two refusals follow:
// an unknown task and a run without a plan.
TEST(RunContinuation, RetryingATaskRunsItAgainAndReplacesItsArtifact)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("retry-task"));
    std::string runId = harness.send("Write two mottos for a library", Json{{"variantCount", 2}});
    ASSERT_EQ(harness.waitForEnd(runId), "complete");
    Json before = harness.stored(runId);
    const std::string taskId = before.at("run").at("plan").at("tasks")[0].at("task_id");
    const int64_t attempts = before.at("run").at("taskStates").at(taskId).at("attempts");
    std::vector<std::string> old;
    // Notes whether the first run's artifact carries a markovianRunId, because the retry is
    // compared with that and not with a fixed answer.
    bool chunked = false;
    for (const Json& artifact : before.at("artifacts"))
        if (textOr(objectAt(artifact, "metadata"), "taskId") == taskId) {
            old.push_back(artifact.at("id"));
            chunked = chunked || artifact.at("metadata").contains("markovianRunId");
        }
    // The task is pinned to a model of another provider than its role's before it is retried.
    auto models = harness.call("models.all", Json::object());
    ASSERT_TRUE(models.has_value()) << models.error().message;
    std::string pinned;
    // Takes the first listed model whose provider is "openai"; the ASSERT after the loop stops the
    // test if there is none.
    for (const Json& model : *models)
        if (pinned.empty() && model.value("provider", "") == "openai")
            pinned = model.at("id");
    ASSERT_FALSE(pinned.empty());
    ASSERT_TRUE(harness.call("runs.changeModel", Json{{"runId", runId}, {"taskId", taskId}, {"modelId", pinned}}).has_value());
    // Dropped here so that the count after the retry covers the retry's own requests and not those
    // of the first run.
    fake.clearRequests();

    auto retried = harness.call("runs.retryTask", Json{{"runId", runId}, {"taskId", taskId}});
    ASSERT_TRUE(retried.has_value()) << retried.error().message;
    EXPECT_GE(testing::runRequestCount(fake), 1u);
    const Json& artifact = retried->at("artifact");
    // The retried record says what its own call was: the pinned model and that call's tokens.
    EXPECT_EQ(artifact.at("metadata").value("modelUsed", ""), pinned);
    EXPECT_EQ(artifact.at("metadata").value("providerUsed", ""), "openai");
    EXPECT_GT(artifact.at("metadata").value("usage", Json::object()).value("outputTokens", 0), 0);
    // The retry dispatches as the run did: through the chunked engine when the run's task went there.
    EXPECT_EQ(artifact.at("metadata").contains("markovianRunId"), chunked);
    EXPECT_EQ(artifact.at("name"), "Variant 1");
    EXPECT_EQ(artifact.at("score"), 0.85);
    EXPECT_EQ(artifact.at("metadata").at("retried"), true);
    Json after = harness.stored(runId);
    std::vector<std::string> now;
    for (const Json& stored : after.at("artifacts"))
        if (textOr(objectAt(stored, "metadata"), "taskId") == taskId)
            now.push_back(stored.at("id"));
    // Comparing the whole list shows that the new artifact replaced the old ones and was not added
    // beside them.
    EXPECT_EQ(now, std::vector<std::string>{artifact.at("id").get<std::string>()});
    for (const Json& stored : after.at("artifacts"))
        if (stored.at("id") == artifact.at("id"))
            EXPECT_EQ(stored.at("metadata").value("modelUsed", ""), pinned) << "the stored record keeps it too";
    // Each earlier artifact must be reported as deleted, unless the retry stored its result under
    // that same id.
    for (const auto& id : old) {
        if (id != artifact.at("id").get<std::string>()) {
            EXPECT_NE(std::find(retried->at("deletedArtifactIds").begin(), retried->at("deletedArtifactIds").end(), id),
                      retried->at("deletedArtifactIds").end())
                << id;
        }
    }
    EXPECT_EQ(after.at("run").at("taskStates").at(taskId).at("status"), "done");
    // The retry counts on from the earlier attempts: a task that had 1 must now have 2.
    EXPECT_EQ(after.at("run").at("taskStates").at(taskId).at("attempts"), attempts + 1);

    // Stores a run with no plan at all, for the second refusal below.
    harness.onCore([](CoreServices& services) {
        ASSERT_TRUE(coreStorage(services).saveRun(Json{{"id", "planless"}, {"prompt", "p"}, {"status", "complete"}}).has_value());
    });
    struct Refusal {
        std::string runId, taskId, text;
    };
    // The first case has a good run and an unknown task, the second an ordinary task id and a run
    // without a plan, so each message has a single cause.
    for (const Refusal& refusal : {Refusal{runId, "task-nowhere", "Task task-nowhere not found in the current plan."},
                                   Refusal{"planless", taskId, "No active plan; reopen the run before retrying."}}) {
        auto refused = harness.call("runs.retryTask", Json{{"runId", refusal.runId}, {"taskId", refusal.taskId}});
        ASSERT_TRUE(refused.has_error());
        EXPECT_EQ(refused.error().message, refusal.text);
    }
}

/// Waits (at most ten seconds) until the fake has seen, after its first `count` requests, one holding `text`.
bool awaitRequest(const fakes::FakeProvider& fake, std::size_t count, const std::string& text)
{
    // The brief is escaped as in a JSON string, without the outer quotes, because it is searched
    // for inside request bodies.
    const std::string quoted = Json(text).dump();
    const std::string inBody = quoted.substr(1, quoted.size() - 2);
    for (int i = 0; i < 1000; ++i) {
        // The list is fetched anew in each round, and the search starts at `count`, so an earlier
        // request with the same text does not match. The caller must take the count before it
        // starts the work it waits for.
        auto requests = fake.requests();
        for (std::size_t at = count; at < requests.size(); ++at)
            if (requests[at].body.find(inBody) != std::string::npos)
                return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Runs a retry on a second thread and acts on the same run while the retry waits for its model:
// first a reset of the other task, then a cancel. The reset must outlast the retry's save, and the
// cancelled retry must leave the artifacts as they were.
TEST(RunContinuation, ARetryKeepsWhatAnotherOperationChangedMeanwhileAndCanBeCancelled)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("retry-beside-reset"));
    std::string runId = harness.send("Write two mottos for a bakery", Json{{"variantCount", 2}});
    ASSERT_EQ(harness.waitForEnd(runId), "complete");
    Json before = harness.stored(runId);
    const std::string retried = before.at("run").at("plan").at("tasks")[0].at("task_id");
    const std::string reset = before.at("run").at("plan").at("tasks")[1].at("task_id");
    const std::string brief = before.at("run").at("plan").at("tasks")[0].at("description");
    // Set after the first run has ended, so only the retries are slowed. The 1.5 seconds before
    // each answer are the time in which the reset and the cancel have to arrive.
    fake.setResponder([](const fakes::RecordedRequest& request) {
        fakes::ScriptedResponse response = fakes::echoResponse(request);
        response.statusDelay = 1500ms;
        return response;
    });

    // A reset of another task while the retry waits on its model stays.
    std::size_t seen = fake.requestCount();
    // Holds a dummy error until the thread writes the real result; it is read only after join(),
    // so the two threads do not touch it at once.
    Result<Json> retry = makeError("unset", "");
    std::thread retrying([&] { retry = harness.call("runs.retryTask", Json{{"runId", runId}, {"taskId", retried}}); });
    // An EXPECT and not an ASSERT: leaving the test here would destroy a thread not yet joined,
    // which ends the whole process. The checks that can leave come after join().
    EXPECT_TRUE(awaitRequest(fake, seen, brief));
    auto resetAnswer = harness.call("runs.resetTask", Json{{"runId", runId}, {"taskId", reset}});
    retrying.join();
    ASSERT_TRUE(resetAnswer.has_value()) << resetAnswer.error().message;
    ASSERT_TRUE(retry.has_value()) << retry.error().message;
    Json after = harness.stored(runId);
    EXPECT_EQ(after.at("run").at("taskStates").at(retried).at("status"), "done");
    // If the retry saved the run as it had read it at its start, this task would be "done" again.
    EXPECT_EQ(after.at("run").at("taskStates").at(reset).at("status"), "queued");
    for (const Json& artifact : after.at("artifacts"))
        EXPECT_NE(textOr(objectAt(artifact, "metadata"), "taskId"), reset) << "a reset task's artifact came back";

    // "runs.cancel" stops a retry, which then changes nothing.
    seen = fake.requestCount();
    std::thread cancelled([&] { retry = harness.call("runs.retryTask", Json{{"runId", runId}, {"taskId", retried}}); });
    EXPECT_TRUE(awaitRequest(fake, seen, brief));
    auto cancel = harness.call("runs.cancel", Json{{"runId", runId}});
    cancelled.join();
    ASSERT_TRUE(cancel.has_value());
    EXPECT_EQ(cancel->at("cancelled"), true);
    EXPECT_TRUE(retry.has_error());
    // Compared with the artifacts left by the first retry, so neither a new artifact nor a
    // deletion by the cancelled one goes unnoticed.
    EXPECT_EQ(harness.stored(runId).at("artifacts"), after.at("artifacts"));
}

// Walks one path through its grants: without one the export is refused and creates no file, a
// write grant allows the export but not the import, and a read grant then allows the import.
TEST(WorkspaceMethods, FilesAreReadAndWrittenOnlyWhenTheDialogsHandedThemOver)
{
    fakes::FakeProvider fake;
    const auto dir = testing::testDataFolder("granted");
    LifecycleHarness harness(fake, dir);
    const auto target = dir / "out.json";
    auto refused = harness.call("workspace.export", Json{{"path", target.string()}});
    ASSERT_TRUE(refused.has_error());
    EXPECT_EQ(refused.error().code, "forbidden");
    EXPECT_FALSE(std::filesystem::exists(target));

    // The second argument separates the two grants: true lets the path be written, false, used
    // further down, lets it be read.
    harness.onCore([&](CoreServices& services) { coreGrantedFiles(services).grant(target, true); });
    auto exported = harness.call("workspace.export", Json{{"path", target.string()}});
    ASSERT_TRUE(exported.has_value()) << exported.error().message;
    EXPECT_EQ(exported->at("notice"), "Exported 0 runs and 0 artifacts.");
    // Granted for writing is not granted for reading.
    auto notReadable = harness.call("workspace.importAnalyze", Json{{"path", target.string()}});
    ASSERT_TRUE(notReadable.has_error());
    EXPECT_EQ(notReadable.error().code, "forbidden");
    harness.onCore([&](CoreServices& services) { coreGrantedFiles(services).grant(target, false); });
    auto analysed = harness.call("workspace.importAnalyze", Json{{"path", target.string()}});
    ASSERT_TRUE(analysed.has_value()) << analysed.error().message;
    // The file read here is the export made above from an empty workspace, so it holds no runs.
    EXPECT_EQ(analysed->at("runs"), 0);
}

// Blocks the file worker with a job of its own and runs both import steps meanwhile. The job's
// time limit makes an import that does wait for the worker end in a failed check instead of
// hanging the test.
TEST(WorkspaceMethods, AnImportNeverWaitsBehindAJobOfTheFileWorker)
{
    fakes::FakeProvider fake;
    const auto dir = testing::testDataFolder("import-worker");
    LifecycleHarness harness(fake, dir);
    const auto archive = dir / "archive.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the import reads the file.
    std::ofstream(archive) << R"({"exportId": "5ca1ab1e-1", "runs": [{"id": "run-x", "prompt": "p"}]})";
    harness.onCore([&](CoreServices& services) { coreGrantedFiles(services).grant(archive, false); });

    // The file worker stays busy until the import is done, or a minute has passed when the import waits for it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Shared with the job, which holds its own copies of the flag and the future and so does not
    // depend on this function's locals.
    auto busy = std::make_shared<std::atomic<bool>>(true);
    harness.onCore([&](CoreServices& services) {
        // Started detached, so onCore does not wait for the job and the import calls below can be
        // made while it blocks.
        boost::asio::co_spawn(harness.core().executor(), coreFileWorker(services).run([released, busy] {
            released.wait_for(std::chrono::minutes(1));
            *busy = false;
        }), boost::asio::detached);
    });
    auto analysed = harness.call("workspace.importAnalyze", Json{{"path", archive.string()}});
    auto applied = harness.call("workspace.importApply", Json{{"path", archive.string()}, {"answers", Json::object()}});
    // Read before the release: afterwards the job may clear the flag at any moment. If the import
    // had waited out the minute, the flag would already be false here.
    const bool finishedWhileBusy = *busy;
    release.set_value();
    ASSERT_TRUE(analysed.has_value()) << analysed.error().message;
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    EXPECT_EQ(applied->at("notice"), "Imported 1 run, 0 artifacts.");
    EXPECT_TRUE(finishedWhileBusy) << "the import waited for the file worker's job to end";
}

} // namespace
} // namespace zornes::runs
