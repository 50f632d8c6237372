// A run killed midway is continued after a restart: only its unfinished
// tasks run, against the loopback fake provider, and its finished work is
// kept as it was.
#include "lifecycle_harness.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/runs/workspace/granted_files.hpp"

#include "fakes/fake_provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>


namespace zornes::runs {
namespace {

using testing::LifecycleHarness;
using namespace std::chrono_literals;

TEST(RunContinuation, AKilledRunContinuedAfterARestartRunsOnlyItsUnfinishedTasks)
{
    fakes::FakeProvider fake;
    const auto dir = testing::testDataFolder("continue-killed");
    const std::string runId = testing::killMidway(fake, dir);
    ASSERT_FALSE(runId.empty()) << "no artifact and snapshot were written";

    LifecycleHarness restarted(fake, dir);
    Json before = restarted.stored(runId);
    ASSERT_EQ(before.at("run").at("status"), "cancelled");
    ASSERT_EQ(before.at("artifacts").size(), 1u);
    const Json kept = before.at("artifacts")[0];
    const std::string doneTask = kept.at("metadata").at("taskId");
    std::string doneDescription, openTask, openDescription;
    for (const Json& task : before.at("run").at("plan").at("tasks"))
        (task.at("task_id") == doneTask ? doneDescription : openDescription) = task.at("description");
    for (const Json& task : before.at("run").at("plan").at("tasks"))
        if (task.at("task_id") != doneTask)
            openTask = task.at("task_id");
    ASSERT_FALSE(openTask.empty());
    ASSERT_NE(doneDescription, openDescription);

    auto audit = restarted.call("runs.resumeAudit", Json{{"runId", runId}});
    ASSERT_TRUE(audit.has_value()) << audit.error().message;
    EXPECT_EQ(*audit, (Json{{"eligible", 1}, {"blocked", 0}, {"alreadyDone", 1}}));

    // Ungraded: grading and breeding show the finished task's brief to the provider again, without running it.
    ASSERT_TRUE(restarted.call("settings.zorne.patch", Json{{"fitnessEnabled", false}}).has_value());
    auto continued = restarted.call("runs.continue", Json{{"runId", runId}});
    ASSERT_TRUE(continued.has_value()) << continued.error().message;
    // A second continue while it runs is refused with its text.
    auto again = restarted.call("runs.continue", Json{{"runId", runId}});
    ASSERT_TRUE(again.has_error());
    EXPECT_EQ(again.error().message, "Wait for the current run to finish before continuing.");
    EXPECT_EQ(restarted.waitForEnd(runId), "complete");

    Json after = restarted.stored(runId);
    EXPECT_EQ(after.at("run").at("taskStates").at(doneTask).at("status"), "done");
    EXPECT_EQ(after.at("run").at("taskStates").at(doneTask).at("attempts"),
              before.at("run").at("taskStates").at(doneTask).at("attempts"));
    EXPECT_EQ(after.at("run").at("taskStates").at(openTask).at("status"), "done");
    bool keptUnchanged = false, openProduced = false;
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
        const std::string quoted = Json(text).dump();
        return quoted.substr(1, quoted.size() - 2);
    };
    bool sawOpen = false;
    for (const auto& request : fake.requests()) {
        // A merge (or a reviewer of it) shows the finished task beside the others, shortened as it sees fit.
        if (request.body.find("MERGER CONTEXT") != std::string::npos || testing::isMemoryMiningRequest(request))
            continue;
        const bool done = request.body.find(inBody(doneDescription)) != std::string::npos;
        const bool open = request.body.find(inBody(openDescription)) != std::string::npos;
        EXPECT_FALSE(done && !open) << "the finished task ran again: " << request.body.substr(0, 600);
        sawOpen = sawOpen || (open && !done);
    }
    EXPECT_TRUE(sawOpen);
}

TEST(RunContinuation, ResettingATaskOfAStoredRunQueuesItAndDeletesItsArtifacts)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("reset-task"));
    std::string runId = harness.send("Write two taglines for a florist", Json{{"variantCount", 2}});
    ASSERT_EQ(harness.waitForEnd(runId), "complete");
    Json before = harness.stored(runId);
    const std::string taskId = before.at("run").at("plan").at("tasks")[0].at("task_id");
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
    EXPECT_EQ(after.at("run").at("taskStates").at(taskId).at("attempts"), 0);
    for (const Json& artifact : after.at("artifacts"))
        EXPECT_NE(textOr(objectAt(artifact, "metadata"), "taskId"), taskId);

    auto audit = harness.call("runs.resumeAudit", Json{{"runId", runId}});
    ASSERT_TRUE(audit.has_value());
    EXPECT_EQ(audit->at("eligible"), 1);

    auto pinned = harness.call("runs.togglePin", Json{{"artifactId", after.at("artifacts")[0].at("id")}});
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->at("artifact").at("metadata").at("pinned"), true);
}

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
    for (const Json& artifact : before.at("artifacts"))
        if (textOr(objectAt(artifact, "metadata"), "taskId") == taskId)
            old.push_back(artifact.at("id"));
    fake.clearRequests();

    auto retried = harness.call("runs.retryTask", Json{{"runId", runId}, {"taskId", taskId}});
    ASSERT_TRUE(retried.has_value()) << retried.error().message;
    EXPECT_EQ(testing::runRequestCount(fake), 1u);
    const Json& artifact = retried->at("artifact");
    EXPECT_EQ(artifact.at("name"), "Variant 1");
    EXPECT_EQ(artifact.at("score"), 0.85);
    EXPECT_EQ(artifact.at("metadata").at("retried"), true);
    Json after = harness.stored(runId);
    std::vector<std::string> now;
    for (const Json& stored : after.at("artifacts"))
        if (textOr(objectAt(stored, "metadata"), "taskId") == taskId)
            now.push_back(stored.at("id"));
    EXPECT_EQ(now, std::vector<std::string>{artifact.at("id").get<std::string>()});
    for (const auto& id : old) {
        if (id != artifact.at("id")) {
            EXPECT_NE(std::find(retried->at("deletedArtifactIds").begin(), retried->at("deletedArtifactIds").end(), id),
                      retried->at("deletedArtifactIds").end())
                << id;
        }
    }
    EXPECT_EQ(after.at("run").at("taskStates").at(taskId).at("status"), "done");
    EXPECT_EQ(after.at("run").at("taskStates").at(taskId).at("attempts"), attempts + 1);

    harness.onCore([](CoreServices& services) {
        ASSERT_TRUE(coreStorage(services).saveRun(Json{{"id", "planless"}, {"prompt", "p"}, {"status", "complete"}}).has_value());
    });
    struct Refusal {
        std::string runId, taskId, text;
    };
    for (const Refusal& refusal : {Refusal{runId, "task-nowhere", "Task task-nowhere not found in the current plan."},
                                   Refusal{"planless", taskId, "No active plan; reopen the run before retrying."}}) {
        auto refused = harness.call("runs.retryTask", Json{{"runId", refusal.runId}, {"taskId", refusal.taskId}});
        ASSERT_TRUE(refused.has_error());
        EXPECT_EQ(refused.error().message, refusal.text);
    }
}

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
    EXPECT_EQ(analysed->at("runs"), 0);
}

} // namespace
} // namespace zornes::runs
