// What the person does to an artifact while its run executes (a pin, a
// refine stored as a new version, an edit saved from the code view) outlives
// the run's end, which stores every task's record again: the database read
// after the run, from a new connection, holds all of it.
#include "lifecycle_harness.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/storage/storage_service.hpp"

#include "fakes/fake_provider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zornes::runs {
namespace {

using testing::LifecycleHarness;
using namespace std::chrono_literals;

/// The stored artifact of the task, or null.
Json artifactOfTask(const Json& stored, const std::string& taskId)
{
    for (const Json& artifact : stored.at("artifacts"))
        if (textOr(objectAt(artifact, "metadata"), "taskId") == taskId)
            return artifact;
    return nullptr;
}

TEST(PersonEditsDuringRun, APinARefineAndAnEditMadeWhileTheRunExecutesSurviveItsEnd)
{
    // The second variant's answer waits until the test lets the run go on.
    std::atomic<bool> released{false};
    fakes::FakeProvider fake;
    fake.setResponder([&released](const fakes::RecordedRequest& request) {
        fakes::ScriptedResponse response = testing::slowEcho(request, 0ms);
        if (request.body.find("Title of your task: Variant 2") != std::string::npos)
            response.heldUntil = [&released] { return released.load(); };
        return response;
    });
    const auto dir = testing::testDataFolder("person-edits");
    std::string runId, artifactId, edited;
    {
        LifecycleHarness harness(fake, dir);
        // However the test leaves, the held answer goes before the core stops.
        struct Release {
            std::atomic<bool>& flag;
            ~Release() { flag = true; }
        } release{released};
        ASSERT_TRUE(harness.call("settings.zorne.patch", Json{{"fitnessEnabled", false}}).has_value());
        runId = harness.send("Write two slogans for a bike shop", Json{{"variantCount", 2}});
        Json first;
        for (int i = 0; i < 600 && first.is_null(); ++i) {
            first = artifactOfTask(harness.stored(runId), "task-variant-001");
            if (first.is_null())
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_FALSE(first.is_null()) << "the first variant was never stored";
        artifactId = first.at("id");

        // The page pins it with the record it shows.
        first["metadata"]["pinned"] = true;
        auto pinned = harness.call("storage.saveArtifact", Json{{"record", first}});
        ASSERT_TRUE(pinned.has_value()) << pinned.error().message;
        // Re-run stores the refined text as version 2, keeping the pin.
        auto refined = harness.call("artifacts.refine", Json{{"artifactId", artifactId}, {"instruction", "Make it bolder"}});
        ASSERT_TRUE(refined.has_value()) << refined.error().message;
        EXPECT_EQ(refined->value("version", int64_t{0}), first.value("version", int64_t{0}) + 1);
        EXPECT_EQ(refined->at("metadata").value("pinned", false), true);
        // An edit typed in the code view is saved over the refined version.
        Json typed = *refined;
        edited = refined->value("content", "") + "\nTyped by hand.";
        typed["content"] = edited;
        auto saved = harness.call("storage.saveArtifact", Json{{"record", typed}});
        ASSERT_TRUE(saved.has_value()) << saved.error().message;

        ASSERT_EQ(harness.stored(runId).at("run").at("status"), "executing") << "the run ended before the edits";
        released = true;
        ASSERT_EQ(harness.waitForEnd(runId), "complete");
    }

    // Read back from the file by a new connection.
    storage::StorageService reopened(dir);
    auto stored = reopened.getArtifact(Json(artifactId));
    ASSERT_TRUE(stored.has_value() && *stored);
    const Json& artifact = **stored;
    EXPECT_EQ(artifact.at("metadata").value("pinned", false), true) << "the pin was lost to the run's end";
    EXPECT_EQ(artifact.value("content", ""), edited) << "the edit was lost to the run's end";
    EXPECT_EQ(artifact.value("version", int64_t{0}), 2) << "the refined version was lost to the run's end";
    EXPECT_EQ(artifact.at("metadata").value("taskId", ""), "task-variant-001");
    auto run = reopened.getRun(Json(runId));
    ASSERT_TRUE(run.has_value() && *run);
    EXPECT_EQ((**run).value("status", ""), "complete");
}

} // namespace
} // namespace zornes::runs
