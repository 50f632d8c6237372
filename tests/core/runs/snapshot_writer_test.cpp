// The snapshots of a running run encoded off the core thread: those asked for
// while one is in flight collapse into one, a write that reached the run
// meanwhile is kept, a write to another run does not make it read again, the
// run's end wins over a snapshot still in flight, and nothing touches a
// snapshot or a storage that went while one was in flight.
#include "core/runs/snapshot_writer.hpp"
#include "snapshot_fixture.hpp"

#include "core/foundation/storage/record_table.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zornes::runs {
namespace {

using testing::HeldEncoder;
using testing::minimalistPlan;
using testing::SnapshotBench;

/// The stored status of each task of the run, in plan order.
std::vector<std::string> taskStatuses(const RunRecord& record)
{
    std::vector<std::string> out;
    for (const RunTaskEntry& task : record.tasks)
        out.push_back(task.status);
    return out;
}

// A run of two tasks, both running, as it stands in memory. Tests change it between calls of
// persist, so each snapshot can show a different picture.
struct LiveRun {
    engine::Plan plan = minimalistPlan({"task-variant-001", "task-variant-002"});
    engine::Blackboard blackboard;
    engine::TaskStateMap states{{"task-variant-001", {engine::TaskStatus::Running, 1, "Minimalist", std::nullopt}},
                                {"task-variant-002", {engine::TaskStatus::Running, 1, "Minimalist", std::nullopt}}};

    // `task` is a position in `states`, which here follows the plan's order: finish(0) ends
    // "task-variant-001".
    void finish(std::size_t task) { states[task].second.status = engine::TaskStatus::Done; }
    void persist(SnapshotBench& bench, RunSnapshots& snapshots, int64_t now)
    {
        snapshots.persist(*bench.writer, "r1", plan, 1, states, blackboard, "the prompt", now);
    }
};

/// Every picture written to run "r1", as its task statuses.
struct WrittenPictures {
    // The callback holds `this`, so the object must stay where it was built. It reads the run
    // again at each change told by the storage and adds nothing when the run is gone or can't be
    // read.
    explicit WrittenPictures(storage::StorageService& storage)
        : stop(storage::StorageSubscription(storage.onRunsChanged([this, &storage](const Json&) {
              if (auto run = storage.getRun(Json("r1")); run.has_value() && *run)
                  pictures.push_back(taskStatuses(runRecordFromJson(**run)));
          })))
    {
    }

    // Declared before the subscription, so it exists before the callback can run and is destroyed
    // after the callback has been unsubscribed.
    std::vector<std::vector<std::string>> pictures;
    storage::StorageSubscription stop;
};

// Four snapshots are asked for, at 200, 300, 400 and 500, and two are written: the one in flight,
// and one for the three that came after it.
TEST(RunSnapshots, SnapshotsAskedForWhileOneIsInFlightAreWrittenOnceWithTheLatestPicture)
{
    SnapshotBench bench("snapshots-coalesce");
    bench.storeRun();
    LiveRun run;
    RunSnapshots snapshots;
    // Subscribed after storeRun, so the storing of the bare run isn't counted as a picture.
    WrittenPictures written(*bench.storage);
    {
        HeldEncoder held(bench.encoder);
        // The core goes on between the steps.
        run.persist(bench, snapshots, 200);
        // Takes the first snapshot and hands it to the held encoder. Without this step the request
        // at 200 would still be waiting and could merge with the later ones.
        bench.poll();
        run.finish(0);
        // The picture at this moment is "done", "running". It must not turn up among those
        // written, because the second task ends before the next snapshot is taken.
        run.persist(bench, snapshots, 300);
        bench.poll();
        run.persist(bench, snapshots, 400);
        bench.poll();
        run.finish(1);
        run.persist(bench, snapshots, 500);
        bench.poll();
        EXPECT_TRUE(written.pictures.empty()) << "nothing is written while the encoder holds the first snapshot";
    }
    // The encoder is free once the block above is left, so the first snapshot can land and the
    // waiting one can follow.
    bench.settle();
    const std::vector<std::vector<std::string>> expected{{"running", "running"}, {"done", "done"}};
    EXPECT_EQ(written.pictures, expected);
    // The time comes from the last request, at 500, not from the one that first asked for the
    // second snapshot, at 300.
    EXPECT_EQ(bench.stored().updatedAt, 500);
}

// A snapshot is taken, the stored run is changed behind it, and then the snapshot lands. The
// result must join both: the changed fields from the other write, the tasks and the time from the
// snapshot.
TEST(RunSnapshots, AWriteThatReachedTheRunsWhileASnapshotWasInFlightIsKept)
{
    struct Case {
        const char* what;
        std::function<void(RunRecord&)> change;
        /// The stored record after the snapshot landed, when one is stored.
        std::function<void(const RunRecord&)> check;
    };
    const std::vector<Case> cases{
        {"a rename",
         [](RunRecord& record) { record.name = "Renamed"; },
         [](const RunRecord& record) {
             EXPECT_EQ(record.name, "Renamed");
             EXPECT_EQ(record.status, "executing");
         }},
        {"the page's state of the run",
         [](RunRecord& record) { record.uiState = RunUiState{.selectedArtifactId = "a1"}; },
         [](const RunRecord& record) {
             ASSERT_TRUE(record.uiState);
             EXPECT_EQ(record.uiState->selectedArtifactId, "a1");
         }},
        {"a final status", [](RunRecord& record) { record.status = "cancelled"; },
         [](const RunRecord& record) { EXPECT_EQ(record.status, "cancelled"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SnapshotBench bench("snapshots-kept");
        bench.storeRun();
        LiveRun run;
        RunSnapshots snapshots;
        // Ends a task before the snapshot, so that the statuses checked at the end can only have
        // come from it: the record stored by storeRun has no tasks.
        run.finish(0);
        {
            HeldEncoder held(bench.encoder);
            run.persist(bench, snapshots, 200);
            bench.poll();
            // The encoder is held, so this is still the record without the snapshot, and saving it
            // writes back a run that knows nothing of the snapshot's tasks.
            RunRecord other = bench.stored();
            c.change(other);
            ASSERT_TRUE(bench.storage->saveRun(toJson(other)).has_value());
        }
        bench.settle();
        const RunRecord stored = bench.stored();
        c.check(stored);
        // Checked in every case, the cancelled one too: there the snapshot still brings its tasks
        // but must not turn the status back to "executing".
        EXPECT_EQ(taskStatuses(stored), (std::vector<std::string>{"done", "running"}));
        EXPECT_EQ(stored.updatedAt, 200);
    }
}

// Shows when the record kept in memory is used and when the store is read again, by way of a name
// that is in the store only.
TEST(RunSnapshots, AWriteToAnotherRunLeavesTheKeptRecordStanding)
{
    SnapshotBench bench("snapshots-other-run");
    bench.storeRun();
    LiveRun run;
    RunSnapshots snapshots;
    // The first snapshot leaves a kept record behind, which the steps below rely on.
    run.persist(bench, snapshots, 200);
    bench.settle();
    // A mark put under the service's eyes, told to no one: a record read again from the store shows it.
    RunRecord marked = bench.stored();
    marked.name = "Read again";
    ASSERT_TRUE(storage::putRecord(bench.storage->database(), storage::Store::Runs, toJson(marked)).has_value());
    // ASSERT_TRUE returns from the function it stands in, here only the lambda, so a failed save
    // is reported but doesn't end the test.
    auto saveOther = [&](const std::string& id) {
        RunRecord other;
        other.id = id;
        other.status = "complete";
        ASSERT_TRUE(bench.storage->saveRun(toJson(other)).has_value());
    };

    saveOther("r2");
    auto latest = snapshots.latest(*bench.storage, "r1", "[test]");
    ASSERT_TRUE(latest);
    // The mark is missing, so the record came from memory although "r2" was written in between.
    EXPECT_EQ(latest->name, "");
    // A snapshot in flight while another run is written lands over the kept record at once.
    run.finish(0);
    {
        HeldEncoder held(bench.encoder);
        run.persist(bench, snapshots, 300);
        bench.poll();
        saveOther("r3");
    }
    bench.settle();
    RunRecord stored = bench.stored();
    // The snapshot was laid over the kept record, so writing it also replaced the marked record in
    // the store. A fresh reading caused by "r3" would have brought "Read again" through.
    EXPECT_EQ(stored.name, "");
    EXPECT_EQ(stored.updatedAt, 300);
    EXPECT_EQ(taskStatuses(stored), (std::vector<std::string>{"done", "running"}));

    // A write to the run itself is read again.
    stored.name = "Renamed";
    ASSERT_TRUE(bench.storage->saveRun(toJson(stored)).has_value());
    EXPECT_EQ(snapshots.latest(*bench.storage, "r1", "[test]")->name, "Renamed");
    // This snapshot must build on the record read again; built on the older kept one, it would
    // undo the rename.
    run.persist(bench, snapshots, 400);
    bench.settle();
    EXPECT_EQ(bench.stored().name, "Renamed");
    EXPECT_EQ(bench.stored().updatedAt, 400);
}

// Checks a large plan row by row in three records: a first snapshot, a second one built on the
// record kept from it, and the last snapshot taken directly.
TEST(RunSnapshots, SnapshotsCarryEveryTasksPromptAndStateAsTheRecordsReadersRead)
{
    SnapshotBench bench("snapshots-prompts");
    bench.storeRun();
    engine::Plan plan;
    plan.run_id = "r1";
    engine::TaskStateMap states;
    engine::Blackboard blackboard;
    constexpr int TASKS = 300;
    for (int i = 0; i < TASKS; ++i) {
        auto task = std::make_shared<engine::TaskSpec>();
        // Counting from 1000 gives each id the same length and a name of its own.
        task->task_id = "task-variant-" + std::to_string(1000 + i);
        task->description = "brief " + std::to_string(i) + " with its attachment block " + std::string(i % 7, '*');
        task->execution.agent_role = "Minimalist";
        plan.tasks.push_back(task);
    }
    // States come in another order than the plan's; some tasks have none.
    for (int i = TASKS - 1; i >= 0; --i)
        if (i % 5 != 0)
            states.emplace_back(plan.tasks[i]->task_id, engine::TaskState{i % 3 == 0 ? engine::TaskStatus::Done
                                                                                     : engine::TaskStatus::Running,
                                                                          1, "Minimalist", std::nullopt});
    // Task 10 is among those without a state (10 % 5 is 0), so its "done" below can only come from
    // this artifact.
    blackboard.set(plan.tasks[10]->task_id, engine::Artifact{.id = "art-10", .task_id = plan.tasks[10]->task_id});
    auto expectPicture = [&](const RunRecord& record, bool lastDone) {
        ASSERT_EQ(record.tasks.size(), static_cast<std::size_t>(TASKS));
        for (int i = 0; i < TASKS; ++i) {
            SCOPED_TRACE(i);
            const RunTaskEntry& row = record.tasks[i];
            EXPECT_EQ(row.id, plan.tasks[i]->task_id);
            EXPECT_EQ(row.prompt, plan.tasks[i]->description);
            // The rows take the run's creation time, 100, not the time of the snapshot, 200 or
            // later.
            EXPECT_EQ(row.createdAt, 100);
            // Task 10 is done through its artifact, 15 has no state and counts as queued, 9 is
            // done (9 % 3 is 0) and 11 is running.
            const char* status = i == 10 ? "done" : i % 5 == 0 ? "queued" : i % 3 == 0 ? "done" : "running";
            if (i == TASKS - 1 && lastDone)
                status = "done";
            EXPECT_EQ(row.status, status);
            // `at` throws on a missing key, so tasks that had no state in the map need an entry in
            // the record as well.
            EXPECT_EQ(record.taskStates.at(row.id).at("status"), status);
        }
        EXPECT_EQ(record.tasks[10].artifacts, std::vector<std::string>{"art-10"});
        EXPECT_EQ(record.plan, engine::toJson(plan));
    };
    RunSnapshots snapshots;
    snapshots.persist(*bench.writer, "r1", plan, 1, states, blackboard, "the prompt", 200);
    bench.settle();
    expectPicture(bench.stored(), false);
    // The next snapshot is taken on the record kept from the first.
    states.front().second.status = engine::TaskStatus::Done;
    snapshots.persist(*bench.writer, "r1", plan, 1, states, blackboard, "the prompt", 300);
    bench.settle();
    expectPicture(bench.stored(), true);
    EXPECT_EQ(bench.stored().updatedAt, 300);
    auto latest = snapshots.latest(*bench.storage, "r1", "[test]");
    ASSERT_TRUE(latest);
    // Compared as JSON, so the kept record and the stored one must agree in every field that is
    // written out.
    EXPECT_EQ(toJson(*latest), toJson(bench.stored()));
    auto last = snapshots.takeLastSnapshot(*bench.storage, "r1", plan, states, blackboard, "the prompt", 400, "[test]");
    ASSERT_TRUE(last);
    // expectPicture also compares the plan, so the test fills it in here; this check says nothing
    // of the plan the last snapshot came with.
    last->plan = engine::toJson(plan);
    expectPicture(*last, true);
}

// Landing a snapshot must not bring the row back: the run is gone by the time the encoder is
// released.
TEST(RunSnapshots, ARunDeletedWhileASnapshotWasInFlightStaysDeleted)
{
    SnapshotBench bench("snapshots-deleted");
    bench.storeRun();
    LiveRun run;
    RunSnapshots snapshots;
    {
        HeldEncoder held(bench.encoder);
        run.persist(bench, snapshots, 200);
        bench.poll();
        ASSERT_TRUE(bench.storage->deleteRun(Json("r1")).has_value());
    }
    bench.settle();
    // The outer dereference opens the call's result, and what it holds must be empty. A failed
    // read is not the same as a deleted run.
    EXPECT_FALSE(*bench.storage->getRun(Json("r1")));
}

// Each case ends the run while snapshots are pending, then lets the encoder go and checks that the
// stored record is still the one the end wrote.
TEST(RunSnapshots, TheRunsEndWinsOverASnapshotStillPending)
{
    struct Case {
        const char* what;
        /// Whether the snapshot was handed to the encoder before the end, or only asked for.
        bool inFlight;
        /// The run's end, as the driver takes it.
        std::function<void(SnapshotBench&, LiveRun&, RunSnapshots&)> end;
    };
    // The order of a normal end: take the last picture, set the final status and time on it, then
    // hand it to saveFinal while older snapshots are still pending.
    const auto finalRecord = [](SnapshotBench& bench, LiveRun& run, RunSnapshots& snapshots) {
        auto record = snapshots.takeLastSnapshot(*bench.storage, "r1", run.plan, run.states, run.blackboard,
                                                 "the prompt", 900, "[test]");
        ASSERT_TRUE(record);
        record->status = "complete";
        record->updatedAt = 900;
        snapshots.saveFinal(*bench.storage, std::move(*record));
    };
    const std::vector<Case> cases{
        {"the final record over a snapshot in flight", true, finalRecord},
        {"the final record over a snapshot asked for", false, finalRecord},
        {"a failure's record over a snapshot in flight", true,
         [](SnapshotBench& bench, LiveRun&, RunSnapshots& snapshots) {
             // This end writes through the storage itself, so the snapshots are stopped first; one
             // landing later could otherwise change the failed record.
             snapshots.stop();
             RunRecord failed = bench.stored();
             failed.status = "error";
             failed.taskStates = Json{{"task-variant-002", {{"status", "aborted"}}}};
             failed.updatedAt = 900;
             ASSERT_TRUE(bench.storage->saveRun(toJson(failed)).has_value());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SnapshotBench bench("snapshots-end");
        bench.storeRun();
        LiveRun run;
        RunSnapshots snapshots;
        std::string atEnd;
        {
            HeldEncoder held(bench.encoder);
            run.persist(bench, snapshots, 200);
            if (c.inFlight)
                bench.poll();
            run.finish(0);
            // Leaves a second request waiting. With `inFlight` there is one snapshot at the
            // encoder and one asked for; without it, neither request has been taken yet.
            run.persist(bench, snapshots, 300);
            c.end(bench, run, snapshots);
            // Read while the encoder is still held, so it shows what the end wrote and nothing
            // that landed later.
            atEnd = (**bench.storage->getRun(Json("r1"))).dump();
        }
        bench.settle();
        EXPECT_EQ((**bench.storage->getRun(Json("r1"))).dump(), atEnd);
        // Without this check the test would also pass if the end had written nothing and the
        // record had simply stayed as it was.
        EXPECT_EQ(bench.stored().updatedAt, 900);
    }
}

// The encoder and the context belong to the bench and live on, so the encoded snapshot still comes
// back after its owners are gone and has to notice that.
TEST(RunSnapshots, ASnapshotInFlightTouchesNothingThatWentMeanwhile)
{
    struct Case {
        const char* what;
        std::function<void(SnapshotBench&, std::optional<RunSnapshots>&)> go;
    };
    const std::vector<Case> cases{
        {"the run's snapshots", [](SnapshotBench&, std::optional<RunSnapshots>& snapshots) { snapshots.reset(); }},
        {"the writer and the storage",
         [](SnapshotBench& bench, std::optional<RunSnapshots>&) {
             bench.writer.reset();
             bench.storage.reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SnapshotBench bench("snapshots-gone");
        bench.storeRun();
        const std::string before = (**bench.storage->getRun(Json("r1"))).dump();
        LiveRun run;
        // Held in an optional so that a case can destroy it in the middle of the test; in_place
        // builds it right here.
        std::optional<RunSnapshots> snapshots(std::in_place);
        {
            HeldEncoder held(bench.encoder);
            run.persist(bench, *snapshots, 200);
            bench.poll();
            c.go(bench, snapshots);
        }
        bench.settle();
        // When the storage went, a new one is opened on the same folder, so the check reads what
        // really reached the disk.
        if (!bench.storage)
            bench.storage = std::make_unique<storage::StorageService>(bench.dir);
        EXPECT_EQ((**bench.storage->getRun(Json("r1"))).dump(), before) << "no snapshot was written";
    }
}

} // namespace
} // namespace zornes::runs
