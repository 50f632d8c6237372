// The run and artifact records, the records a run's end stores, the snapshot
// writer and the tool path's texts, without a model.
#include "core/runs/artifact_records.hpp"
#include "core/runs/final_records.hpp"
#include "core/runs/run_artifact_writer.hpp"
#include "core/runs/run_records.hpp"
#include "core/runs/run_snapshot.hpp"
#include "core/runs/snapshot_writer.hpp"
#include "core/runs/tool_result_content.hpp"
#include "snapshot_fixture.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>

namespace zornes::runs {
namespace {

// Both functions return constants, so whatever a builder takes from them is the same each time and
// can be compared exactly.
Sources fixedSources()
{
    return Sources{[] { return int64_t{1700000000000}; }, [] { return 0.5; }};
}

// Sets the fields of the artifact only. The blackboard key is given separately to `set` and may
// differ from the task id, as with "__merge__" and "system-merge" below.
engine::Artifact entry(std::string id, std::string taskId, std::string content, Json metadata = nullptr,
                       std::string kind = "markdown")
{
    engine::Artifact artifact;
    artifact.id = std::move(id);
    artifact.task_id = std::move(taskId);
    artifact.kind = std::move(kind);
    artifact.content = std::move(content);
    artifact.metadata = std::move(metadata);
    return artifact;
}

TEST(RunRecords, TaskArtifactsAreNamedByTheirTaskId)
{
    // Numbers lose their leading zeros: "task-variant-010" gives 10 and "task-variant-000" gives
    // 0, not an empty number. An id under "task-main-" keeps its whole text after "Variant", and
    // ids that fit no pattern, like "research-1", are named as agents.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"task-variant-010", "Variant 10"},       {"task-variant-000", "Variant 0"},
        {"task-edit-001", "Edited Revision"},     {"task-review-digest", "Consolidated Review"},
        {"task-review-2", "Review 2"},            {"task-version-003", "Alternate Version 3"},
        {"task-main-hero", "Variant task-main-hero"}, {"task-dynamic-fix", "Agent: task-dynamic-fix"},
        {"research-1", "Agent: research-1"},
    };
    for (const auto& [taskId, name] : cases)
        EXPECT_EQ(taskArtifactName(taskId), name) << taskId;
}

TEST(RunRecords, ABlackboardEntryBecomesARecordWithOnlyTheListedMetadata)
{
    // Two keys that must come through and two, `bracketNode` and `foragePool`, that must be
    // dropped.
    Json metadata{{"modelUsed", "m-1"}, {"usage", {{"inputTokens", 3}}}, {"bracketNode", true}, {"foragePool", true}};
    ArtifactRecord record = artifactRecordFromBlackboard("task-dynamic-fix", entry("art-1", "task-dynamic-fix", "text", metadata),
                                                         "run-1", "the prompt", fixedSources());
    Json json = toJson(record);
    // The kind "markdown" is stored under the short type "md".
    EXPECT_EQ(json.at("type"), "md");
    EXPECT_EQ(json.at("version"), 1);
    EXPECT_DOUBLE_EQ(json.at("score").get<double>(), 0.875);
    // Comparing the dumped text pins the key order too: `usage` comes before `modelUsed` although
    // the entry had them the other way round, so the order is the builder's and not the input's.
    EXPECT_EQ(json.at("metadata").dump(),
              R"({"runId":"run-1","taskId":"task-dynamic-fix","isDynamic":true,"usage":{"inputTokens":3},"modelUsed":"m-1"})");
    // The entry has null metadata, which must not stop the builder, and the last argument marks
    // the record as dynamic although its id doesn't start with "task-dynamic-".
    ArtifactRecord spawned = artifactRecordFromBlackboard("task-critic-0-ab12", entry("a", "t", "x"), "run-1", "p",
                                                          fixedSources(), true);
    EXPECT_EQ(spawned.metadata.at("isDynamic"), true);
}

TEST(RunRecords, StoredRecordsRoundTripWithUnknownFieldsAndOrder)
{
    // The first run has unknown keys at two depths, `note` in a task and `fromAnotherBuild` at the
    // top. The second leaves out most optional fields, which must not come back as nulls or
    // defaults.
    const Json runs[] = {
        Json::parse(R"({"id":"r1","name":"Zorne r1","prompt":"p","status":"complete","workflowMode":"create",
            "tasks":[{"id":"t1","prompt":"b","status":"done","artifacts":["a1"],"createdAt":5,"attempts":1,"note":"kept"}],
            "createdAt":1,"updatedAt":2,"plan":{"run_id":"r1","tasks":[]},"taskStates":{"t1":{"status":"done"}},
            "cost":{"costUsd":0.5,"inputTokens":1,"outputTokens":2,"calls":3,"estimatedCalls":0},
            "telemetry":{"generations":[]},"uiState":{"selectedArtifactId":"a1","pinFilterActive":true},
            "scheduled_from_id":"s1","scheduled_source_run_id":"r0","scheduled_occurrence_at":9,"fromAnotherBuild":{"x":1}})"),
        Json::parse(R"({"id":"imported-1","name":"Imported Zip: a.zip","prompt":"Imported from archive a.zip",
            "status":"complete","tasks":[],"createdAt":1,"updatedAt":1})"),
    };
    // Text is compared instead of values, so a field that moves to another place fails as well.
    for (const Json& run : runs)
        EXPECT_EQ(toJson(runRecordFromJson(run)).dump(), run.dump());
    // `pinned` is false and must still be written back: a value equal to the default isn't the
    // same as a missing one.
    Json artifact = Json::parse(R"({"id":"a1","name":"Variant 1","type":"html","content":"<p>","createdAt":1,
        "updatedAt":2,"version":3,"prompt":"p","score":0.9,"metadata":{"runId":"r1","pinned":false,"extra":[1]},"more":true})");
    EXPECT_EQ(toJson(artifactRecordFromJson(artifact)).dump(), artifact.dump());
    // An untouched UI state writes no keys at all.
    EXPECT_EQ(toJson(RunUiState{}).dump(), "{}");
}

// One way to end the same run: `mode` and `pureFanOut` go into the input, `name` only labels a
// failure.
struct FinalCase {
    const char* name;
    std::string mode;
    // When true, the merged entry gets no record of its own.
    bool pureFanOut;
    // Must be complete, since the number of records is compared too.
    std::vector<std::pair<std::string, std::string>> expected;  // id → name, in list order
};

// One blackboard with seven entries serves all the cases. The two forage entries and the tree node
// never become records, which leaves at most four: synthesis, variant, merge and baseline.
TEST(RunRecords, TheEndOfARunStoresItsEntriesUnderRunQualifiedIdsAndLeavesForageAndTreeNodesOut)
{
    engine::RunResult result;
    result.run_id = "r1";
    result.blackboard.set("forage:pool", entry("forage-pool-root", "system-forage", "{}"));
    result.blackboard.set("forage:alloc:task-variant-001", entry("forage-alloc-task-variant-001", "task-variant-001", "[]"));
    result.blackboard.set("task-variant-001", entry("art-v1", "task-variant-001", "one"));
    // Tagged `bracketNode`, which sets it apart from the variant above; no case expects a record
    // for it.
    result.blackboard.set("task-critic-0-ab12", entry("art-node", "task-critic-0-ab12", "node", Json{{"bracketNode", true}}));
    result.blackboard.set("__merge__", entry("art-final-merge", "system-merge", "merged"));
    result.blackboard.set("__synthesis__", entry("art-final-synthesis", "system-synthesis", "synth"));
    // The model named in the baseline's heading comes from this entry's metadata, while the
    // verdict comes from the telemetry below.
    result.blackboard.set("__baseline__", entry("__baseline__", "__baseline__", "base", Json{{"modelUsed", "m-9"}}));
    result.telemetry.baseline = Json{{"verdict", {{"status", "pass"}, {"reason", "fine"}}}, {"artifactId", "__baseline__"}};

    // Ids built from the run id keep the merge, synthesis and baseline of different runs apart in
    // one store; the variant keeps its own id. The synthesis comes first although it was set after
    // the variant. Its name follows the mode, and the merge is stored for create and research but
    // not for writer or a pure fan-out.
    const std::vector<FinalCase> cases = {
        {"create", "create", false,
         {{"synthesis-r1", "Synthesized Result"}, {"art-v1", "Variant 1"}, {"final-r1", "Final Consolidated Run"},
          {"baseline-r1", "Single-shot Baseline — PASS"}}},
        {"pure fan-out", "create", true,
         {{"synthesis-r1", "Synthesized Result"}, {"art-v1", "Variant 1"}, {"baseline-r1", "Single-shot Baseline — PASS"}}},
        {"writer", "writer", false,
         {{"synthesis-r1", "Edited Revision"}, {"art-v1", "Variant 1"}, {"baseline-r1", "Single-shot Baseline — PASS"}}},
        {"research", "research", false,
         {{"synthesis-r1", "Research Report"}, {"art-v1", "Variant 1"}, {"final-r1", "Final Consolidated Run"},
          {"baseline-r1", "Single-shot Baseline — PASS"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The input only points at `result`, so that must live until the records are built.
        FinalRecordsInput input{&result, "r1", "p", c.mode, c.pureFanOut, "\n\n## Sources", {}};
        auto records = buildFinalRecords(input, fixedSources());
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(records.size(), c.expected.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].id, c.expected[i].first);
            EXPECT_EQ(records[i].name, c.expected[i].second);
            EXPECT_EQ(records[i].metadata.at("runId"), "r1");
        }
        // The sources text is appended to the synthesis, the first record in every case.
        EXPECT_EQ(records[0].content, "synth\n\n## Sources");
        const ArtifactRecord& baseline = records.back();
        // The quoted heading is put before the answer "base" and split from it by a rule. The
        // verdict "pass" is shown in capitals here and in the name, but stays as it was in the
        // metadata.
        EXPECT_EQ(baseline.content, "> **Single-shot baseline** — the same prompt, one plain call on `m-9` (no tools, no "
                                    "grounding, no zorne).\n> Baseline fitness: **PASS** — fine\n\n---\n\nbase");
        EXPECT_EQ(baseline.metadata.dump(), R"({"runId":"r1","baseline":true,"fitness":{"status":"pass","reason":"fine"},"modelUsed":"m-9"})");
    }
}

using testing::freshDirectory;
using testing::minimalistPlan;

// The writer saves the same record again and again while a person changes it in between. Pins,
// edits and refines made by the person must survive, and the run's own content must still arrive
// where nobody touched it.
TEST(RunRecords, TheRunsArtifactSavesKeepWhatThePersonSavedMeanwhile)
{
    // The inner block closes the storage before the folder is removed at the end.
    const auto dir = freshDirectory("runs-artifact-writer");
    {
        storage::StorageService storage(dir);
        // What the run would save: each call builds the record anew with the same id, so it knows
        // nothing of pins or edits in the store.
        auto fresh = [](const std::string& content, Json metadata = Json::object()) {
            ArtifactRecord record;
            record.id = "art-1";
            record.name = "Variant 1";
            record.content = content;
            record.createdAt = record.updatedAt = 10;
            record.metadata = Json{{"runId", "r1"}, {"taskId", "task-variant-001"}};
            record.metadata.update(metadata);
            return record;
        };
        // The first star unwraps the call's result, the second the record that may be absent; the
        // artifact has to exist when this is called.
        auto stored = [&] { return artifactRecordFromJson(**storage.getArtifact(Json("art-1"))); };
        // Reads, changes and saves straight through the storage, past the writer, so the writer
        // can learn of the change only from the store.
        auto byPerson = [&](const std::function<void(ArtifactRecord&)>& change) {
            ArtifactRecord record = stored();
            change(record);
            ASSERT_TRUE(storage.saveArtifact(toJson(record)).has_value());
        };

        // The run's own record: a pin stays while its content streams on; an edit stops the run's content.
        RunArtifactWriter writer;
        ASSERT_TRUE(writer.save(storage, fresh("first words")).has_value());
        byPerson([](ArtifactRecord& r) { r.metadata["pinned"] = true; });
        // This record has no `pinned` key, so writing it as it is would lose the pin; the writer
        // has to carry it over from the stored one.
        ASSERT_TRUE(writer.save(storage, fresh("first words and more")).has_value());
        EXPECT_EQ(stored().content, "first words and more");
        // Streaming more content into the run's own record makes no new version.
        EXPECT_EQ(stored().version, 1);
        EXPECT_EQ(stored().metadata.value("pinned", false), true);
        // The edit leaves the version as it is, so the writer can't rely on a higher version to
        // notice it.
        byPerson([](ArtifactRecord& r) { r.content = "typed by hand"; });
        // Saved twice because the edit must hold beyond the first save: a writer that took "typed
        // by hand" for its own last content would overwrite it the second time.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(writer.save(storage, fresh("the run's last words", Json{{"fitness", {{"status", "pass"}}}})).has_value());
        EXPECT_EQ(stored().content, "typed by hand");
        EXPECT_EQ(stored().metadata.value("pinned", false), true);
        // Only the content is held back after an edit; new metadata from the run is still merged
        // in.
        EXPECT_EQ(stored().metadata.at("fitness").at("status"), "pass") << "the run's stamp lands";

        // A continued run's record gets one new version for its new content, however often it is saved.
        ASSERT_TRUE(storage.deleteArtifact(Json("art-1")).has_value());
        ArtifactRecord earlier = fresh("from the first run");
        earlier.version = 3;
        // Stored without the writer, the way a record from an earlier run would already be there.
        ASSERT_TRUE(storage.saveArtifact(toJson(earlier)).has_value());
        RunArtifactWriter continued;
        // Must come before the first save: it tells the writer which stored record the run starts
        // from, so that new content counts as a new version of it.
        continued.adopt(stored());
        ASSERT_TRUE(continued.save(storage, fresh("made anew")).has_value());
        ASSERT_TRUE(continued.save(storage, fresh("made anew, longer")).has_value());
        // The first save raises 3 to 4 and the second stays at 4: the version goes up once for the
        // run, not once for each save.
        EXPECT_EQ(stored().version, 4);
        EXPECT_EQ(stored().content, "made anew, longer");
        // A refine stored meanwhile is a version above the run's: it stays.
        byPerson([](ArtifactRecord& r) {
            r.content = "refined";
            r.version += 1;
        });
        // The save still succeeds although the run's content isn't taken, so callers can't read
        // success as "my content is stored".
        ASSERT_TRUE(continued.save(storage, fresh("made anew, longest")).has_value());
        EXPECT_EQ(stored().content, "refined");
        // Raised from 4 to 5 by the refine alone; the run's save added nothing.
        EXPECT_EQ(stored().version, 5);

    }
    std::filesystem::remove_all(dir);
}

TEST(RunRecords, ASnapshotNeverOverwritesAFinalStatusAndUsesTheSnapshotDefaults)
{
    const auto dir = freshDirectory("runs-snapshot");
    {
        storage::StorageService storage(dir);
        // Three tasks in three situations: the first has a state, the second only a blackboard
        // entry, the third neither.
        engine::Plan plan = minimalistPlan({"task-variant-001", "task-variant-002", "task-variant-003"});
        engine::Blackboard blackboard;
        blackboard.set("task-variant-002", entry("art-2", "task-variant-002", "two"));
        engine::TaskStateMap states{{"task-variant-001", {engine::TaskStatus::Running, 1, "Minimalist", std::nullopt}}};
        // The three rounds share one stored run, so from the second on the record replaces one
        // that already has a snapshot in it.
        for (const char* status : {"executing", "complete", "cancelled"}) {
            SCOPED_TRACE(status);
            RunRecord record;
            record.id = "r1";
            record.status = status;
            record.createdAt = 100;
            // Saved over the stored one of the case before.
            if (auto before = storage.getRun(Json("r1")); before.has_value() && *before)
                record.revision = storage::recordRevision(**before);
            // The new record has no prompt, plan or tasks, so what is checked below was put there
            // by this round's snapshot.
            ASSERT_TRUE(storage.saveRun(toJson(record)).has_value());
            persistPartialRunSnapshot(storage, "r1", plan, states, blackboard, "the prompt", 500);
            RunRecord stored = runRecordFromJson(**storage.getRun(Json("r1")));
            // "executing" stays as well; the snapshot must not turn a running run into anything
            // else.
            EXPECT_EQ(stored.status, status);
            EXPECT_EQ(stored.prompt, "the prompt");
            EXPECT_EQ(stored.updatedAt, 500);
            // The second task has no state, but its entry on the blackboard makes it "done" with 0
            // attempts. The third has neither and is "queued". Both still get a role, which here
            // can only come from the plan.
            EXPECT_EQ(stored.taskStates.dump(),
                      R"({"task-variant-001":{"status":"running","attempts":1,"assigned_agent_role":"Minimalist"},)"
                      R"("task-variant-002":{"status":"done","attempts":0,"assigned_agent_role":"Minimalist"},)"
                      R"("task-variant-003":{"status":"queued","attempts":0,"assigned_agent_role":"Minimalist"}})");
            ASSERT_EQ(stored.tasks.size(), 3u);
            // Tasks refer to an artifact by its own id, not by the blackboard key.
            EXPECT_EQ(stored.tasks[1].artifacts, std::vector<std::string>{"art-2"});
            // The creation time is the run's 100, not the snapshot's 500.
            EXPECT_EQ(stored.tasks[2].createdAt, 100);
        }
        // The same inputs at the end of a run: a task that never produced anything can't stay
        // "queued", so it is recorded as "failed" with one attempt.
        RecordedTasks final = buildRecordedTasks(plan, states, blackboard, RecordingPoint::Final, 900);
        EXPECT_EQ(final.taskStates.at("task-variant-003").dump(),
                  R"({"status":"failed","attempts":1,"assigned_agent_role":"Minimalist"})");
        // No run record is passed here, so the creation time is the 900 given as the last
        // argument.
        EXPECT_EQ(final.tasks[2].createdAt, 900);
    }
    std::filesystem::remove_all(dir);
}

// One `RunSnapshots` is used throughout, as in a running run. Each step changes either the inputs
// or the stored record and then checks that the next snapshot takes the one and respects the
// other.
TEST(RunRecords, RepeatedSnapshotsKeepWhatOthersWroteAndConvertThePlanWhenItsRevisionMoved)
{
    {
        testing::SnapshotBench bench("runs-snapshots");
        storage::StorageService& storage = *bench.storage;
        engine::Plan plan = minimalistPlan({"task-variant-001", "task-variant-002"});
        engine::Blackboard blackboard;
        engine::TaskStateMap states{{"task-variant-001", {engine::TaskStatus::Running, 1, "Minimalist", std::nullopt}}};
        RunRecord record;
        record.id = "r1";
        record.status = "executing";
        record.createdAt = 100;
        ASSERT_TRUE(storage.saveRun(toJson(record)).has_value());
        auto stored = [&] { return runRecordFromJson(**storage.getRun(Json("r1"))); };
        // Each snapshot is asked for, then written once the context ran.
        auto persist = [&](RunSnapshots& snapshots, uint64_t planRevision, int64_t now) {
            // The plan, states and blackboard are captured by reference, so each call sees the
            // changes made since the last one.
            snapshots.persist(*bench.writer, "r1", plan, planRevision, states, blackboard, "the prompt", now);
            // Without this the write might still be waiting and `stored()` would read the older
            // record.
            bench.settle();
        };

        RunSnapshots snapshots;
        persist(snapshots, 7, 200);
        // The same snapshot as the one-off writer's, one revision on.
        RunRecord first = stored();
        persistPartialRunSnapshot(storage, "r1", plan, states, blackboard, "the prompt", 200);
        RunRecord again = stored();
        // Each write raises the revision by one. It is set level afterwards so that the texts can
        // be compared whole.
        EXPECT_EQ(again.revision, first.revision + 1);
        again.revision = first.revision;
        EXPECT_EQ(toJson(again).dump(), toJson(first).dump());

        // A rename written meanwhile stays; the new task state arrives.
        RunRecord renamed = stored();
        // Written past the snapshots, so a record they remember from the last write is now out of
        // date and must not be written back as it was.
        renamed.name = "Renamed";
        ASSERT_TRUE(storage.saveRun(toJson(renamed)).has_value());
        blackboard.set("task-variant-001", entry("art-1", "task-variant-001", "one"));
        states[0].second.status = engine::TaskStatus::Done;
        // The plan revision is still 7: task states must be brought up to date even when the plan
        // isn't converted again.
        persist(snapshots, 7, 300);
        EXPECT_EQ(stored().name, "Renamed");
        EXPECT_EQ(stored().taskStates.at("task-variant-001").at("status"), "done");
        EXPECT_EQ(stored().updatedAt, 300);

        // The plan is written again when its revision moved, and only then.
        plan.tasks[1]->title = "Changed";
        // The title changed but the revision didn't, so the stored plan keeps the empty title.
        // Whoever changes a plan must pass a new revision with it, or the change isn't stored.
        persist(snapshots, 7, 400);
        EXPECT_EQ(stored().plan.at("tasks").at(1).at("title"), "");
        persist(snapshots, 8, 500);
        EXPECT_EQ(stored().plan.at("tasks").at(1).at("title"), "Changed");

        // A final status written meanwhile is kept.
        RunRecord finished = stored();
        finished.status = "complete";
        ASSERT_TRUE(storage.saveRun(toJson(finished)).has_value());
        // The states and plan passed in are still those of a running run, yet the status stays
        // "complete".
        persist(snapshots, 8, 600);
        EXPECT_EQ(stored().status, "complete");
        EXPECT_EQ(stored().name, "Renamed");
    }
}

// After every step `latest` must equal what the store holds, whether it comes from memory or is
// read again. The steps build on each other and must run in this order.
TEST(RunRecords, TheRecordLastWrittenStandsForTheStoredOneUntilAnotherWriteReachesTheRuns)
{
    {
        testing::SnapshotBench bench("runs-latest");
        storage::StorageService& storage = *bench.storage;
        engine::Plan plan = minimalistPlan({"task-variant-001", "task-variant-002"});
        engine::Blackboard blackboard;
        blackboard.set("task-variant-001", entry("art-1", "task-variant-001", "one"));
        engine::TaskStateMap states{{"task-variant-001", {engine::TaskStatus::Done, 1, "Minimalist", std::nullopt}}};
        RunRecord record;
        record.id = "r1";
        record.name = "Run";
        record.status = "executing";
        record.createdAt = 100;
        // No snapshot is given the cost or the extra field, so they show whether the remembered
        // record is complete or holds only what the snapshot wrote.
        record.cost = Json{{"costUsd", 0.25}, {"calls", 2}};
        record.extra = Json{{"note", "kept"}};
        ASSERT_TRUE(storage.saveRun(toJson(record)).has_value());
        auto storedText = [&] { return (**storage.getRun(Json("r1"))).dump(); };
        // Lives through all the steps, so a record remembered in one step could wrongly be
        // returned in the next.
        RunSnapshots snapshots;

        struct Step {
            const char* what;
            std::function<void()> write;
        };
        const std::vector<Step> steps = {
            {"before any snapshot", [] {}},
            {"after a snapshot",
             [&] {
                 snapshots.persist(*bench.writer, "r1", plan, 0, states, blackboard, "the prompt", 200);
                 bench.settle();
             }},
            {"after the final record",
             [&] {
                 // Starts from the latest record instead of an empty one, so the cost, the extra
                 // field and the plan are still there after the final write. This is a copy; the
                 // changes reach the store only through `saveFinal`.
                 RunRecord finished = *snapshots.latest(storage, "r1", "[test]");
                 finished.status = "complete";
                 finished.telemetry = Json{{"generations", 1}, {"verified_output_rate", 0.5}};
                 finished.updatedAt = 300;
                 snapshots.saveFinal(storage, std::move(finished));
             }},
            {"after a rename written meanwhile",
             [&] {
                 // Goes straight to the storage, so the record remembered from the final write no
                 // longer matches and must be dropped.
                 RunRecord renamed = runRecordFromJson(**storage.getRun(Json("r1")));
                 renamed.name = "Renamed";
                 ASSERT_TRUE(storage.saveRun(toJson(renamed)).has_value());
             }},
        };
        for (const Step& step : steps) {
            step.write();
            auto latest = snapshots.latest(storage, "r1", "[test]");
            // Fatal, because the record is dereferenced on the next line.
            ASSERT_TRUE(latest) << step.what;
            EXPECT_EQ(toJson(*latest).dump(), storedText()) << step.what;
        }
        EXPECT_EQ(snapshots.latest(storage, "r1", "[test]")->name, "Renamed");
        // The rename was built on the final record, so both changes must be present.
        EXPECT_EQ(snapshots.latest(storage, "r1", "[test]")->status, "complete");

        // A deleted run has no record.
        ASSERT_TRUE(storage.deleteRun(Json("r1")).has_value());
        // The remembered record must not outlive the run: after a deletion the answer is empty,
        // not the last known state.
        EXPECT_FALSE(snapshots.latest(storage, "r1", "[test]"));
    }
}

TEST(RunRecords, ProducedFilesAreLinkedByAddressWithLinksThatCannotBreakOut)
{
    const std::string one = "zornes://files/" + std::string(32, '1'), two = "zornes://files/" + std::string(32, '2');
    // An ordinary picture, a file whose name tries to close the link and open another and whose
    // MIME type contains a line break, and a file that got no address.
    const std::vector<gateway::HandedFile> files = {
        {"chart.png", "image/png", one},
        {"x](javascript:alert(1))", "image/png\r\nX: y", two},
        {"lost.pdf", "application/pdf", std::nullopt},
    };
    // A picture gets a second line that shows it. The second file gets none, as its type isn't a
    // plain image type, and the brackets and parentheses in its name are escaped with backslashes
    // so they stay part of the label. The file without an address is listed without a link.
    EXPECT_EQ(generatedFilesSection(files),
              "\n\n### Generated Files:\n"
              "- [Download chart.png](" + one + ")\n"
              "  ![chart.png](" + one + ")\n"
              "- [Download x\\]\\(javascript:alert\\(1\\)\\)](" + two + ")\n"
              "- lost.pdf (could not be saved)\n");
    // No files means no heading either, so the text can be appended without a check.
    EXPECT_EQ(generatedFilesSection({}), "");
}

TEST(RunRecords, AProducedFileIsStoredWithAPlainMimeTypeAndItsBytesMoved)
{
    std::vector<gateway::GeneratedFile> stored;
    // Keeps each file it is handed, so the test can look at what came through the wrapper.
    // `stored` is captured by reference and must outlive the calls.
    StoreGeneratedFile store = [&stored](gateway::GeneratedFile file) -> boost::asio::awaitable<std::optional<std::string>> {
        stored.push_back(std::move(file));
        co_return "zornes://files/" + std::string(32, '1');
    };
    gateway::StoreFile plain = withPlainMimeType(store);
    // One good type, one with a line break and one empty; the last two must be replaced by the
    // general binary type instead of refusing the file.
    for (const char* mime : {"image/png", "text/plain\r\nX: y", ""}) {
        auto address = fakes::runAsync([&](auto) { return plain(gateway::GeneratedFile{"f", {1, 2}, mime}); });
        EXPECT_TRUE(address);
    }
    // Fatal, because the elements are read by index below.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].mimeType, "image/png");
    EXPECT_EQ(stored[1].mimeType, "application/octet-stream");
    EXPECT_EQ(stored[2].mimeType, "application/octet-stream");
    EXPECT_EQ(stored[0].data, (std::vector<uint8_t>{1, 2}));
    // Without a store the result is empty too, so a caller can still see that there is nowhere to
    // store files.
    EXPECT_FALSE(withPlainMimeType(nullptr));
}

TEST(RunRecords, TheDoerInstructionNamesTheRequestedFormats)
{
    // The last field names the tool that makes the format; the Markdown format below has none and
    // is shown as "no-tool".
    planning::OutputFormat pdf{"pdf", "PDF", "", "", "", std::string("write_pdf")};
    planning::OutputFormat md{"markdown", "Markdown", "", "", "", std::nullopt};
    std::string text = doerInstruction({&pdf, &md});
    EXPECT_TRUE(text.starts_with("You are a 'Doer' agent. Execute the user's request using tools. When the user asks for "
                                 "MULTIPLE artifacts (e.g. \"generate 10 pdfs\"), emit ALL"));
    // The formats follow the fixed text in the order given, each with its tool in parentheses and
    // separated by semicolons.
    EXPECT_TRUE(text.ends_with("Reply with plain text only after every artifact is created. The user has explicitly "
                               "requested these output formats: PDF (write_pdf); Markdown (no-tool). Honor every one of "
                               "them — call the named tool(s) for the formats that need them."));
    // With no formats the closing sentence is left out entirely, not written with an empty list.
    EXPECT_TRUE(doerInstruction({}).ends_with("after every artifact is created."));
}

} // namespace
} // namespace zornes::runs
