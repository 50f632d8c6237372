// An import keeps only each record's skeleton and puts it back over the
// record as it writes it: the result is the record the whole-archive rewrite
// gives, field for field and in the same order.
#include "core/runs/workspace/archive_skeleton.hpp"
#include "core/runs/workspace/workspace_import.hpp"

#include <gtest/gtest.h>

namespace zornes::runs {
namespace {

// References point to ids in the archive, to ids only the local side has and to ids found nowhere.
// Ordinary fields stand between them, so a dropped or moved field shows up in the dump.
Json archiveWithEveryRewrittenField()
{
    return Json::parse(R"({
      "exportId": "5eed5eed-aaaa",
      "runs": [{"id": "run-1", "name": "n", "tasks": [{"id": "t"}]}, {"id": "run-2", "prompt": "p"}],
      "artifacts": [
        {"id": "art-1", "name": "a", "content": "long text", "metadata": {"taskId": "t", "runId": "run-1", "judge": 1}},
        {"id": "art-2", "metadata": {"runId": "local-only", "taskId": "t2"}},
        {"id": "art-3", "metadata": {"importedRunId": "old", "runId": "local-only", "rank": 2}},
        {"id": "art-4", "content": "no metadata"}
      ],
      "schedules": [
        {"schedule_id": "s-1", "name": "x", "source_run_id": "run-1", "recurrence": {"kind": "daily"},
         "last_run_id": "run-2"},
        {"schedule_id": "s-2", "enabled": true, "status": "enabled", "source_run_id": "nowhere", "last_status": "ok",
         "scheduled_source_run_id": "run-2"}
      ],
      "missions": [{"id": "m-1", "title": "t", "run_ids": ["run-1", "other"]}],
      "memories": [
        {"id": "mem-1", "relatedTo": ["mem-2"], "content": "c", "derivedFrom": ["mem-1", 7], "supersedes": "mem-2"},
        {"id": "mem-2", "content": "d"}
      ],
      "markovianHistory": [{"id": "mk-1", "chunks": [1, 2]}],
      "auditLog": [
        {"id": "au-1", "memoryId": "mem-1", "details": {"why": "w", "against": "mem-2"}},
        {"id": "au-2", "details": "a text"}
      ],
      "conflicts": [{"id": "c-1", "memoryAId": "mem-1", "resolution": "keep", "memoryBId": "mem-2"}]
    })");
}

TEST(ArchiveSkeleton, ARecordWithItsRewrittenSkeletonPutOverItIsTheRecordTheWholeRewriteGives)
{
    const Json archive = archiveWithEveryRewrittenField();
    // Collides with some archive ids, such as run-1, and not with others, such as run-2.
    // `local-only` is a run the archive mentions but does not contain.
    LocalIds local;
    local.runs = {"run-1", "local-only"};
    local.artifacts = {"art-1"};
    local.schedules = {"s-1"};
    local.missions = {"m-1"};
    local.memories = {"mem-1", "mem-2"};
    local.markovian = {"mk-1"};
    local.audit = {"au-1"};
    local.conflicts = {"c-1"};
    // Computed once and used for both paths, so that the two results can differ only in how the
    // rewrite was applied.
    const ImportRemap remap = detectImportCollisions(archive, local, "fallback").remap;

    Json whole = applyImportRemap(archive, remap, local);
    settleImportedSchedules(whole, local, true, true);
    // The export id goes along so that the rewrite sees the same one as in the whole archive.
    Json skeletons = Json{{"exportId", archive.at("exportId")}};
    for (const char* list : ARCHIVE_LISTS)
        for (const Json& record : archive.at(list))
            skeletons[list].push_back(skeletonOf(list, record));
    // Both steps run in the same order and with the same arguments as on the whole archive above.
    skeletons = applyImportRemap(std::move(skeletons), remap, local);
    settleImportedSchedules(skeletons, local, true, true);

    for (const char* list : ARCHIVE_LISTS)
        for (std::size_t i = 0; i < archive.at(list).size(); ++i) {
            // A copy of the untouched record, which the overlay changes in place.
            Json record = archive.at(list)[i];
            overlaySkeleton(list, record, skeletons.at(list)[i]);
            // Comparing the dumped text checks the order of the keys as well as their values.
            EXPECT_EQ(record.dump(), whole.at(list)[i].dump()) << list << "[" << i << "]";
        }
    // This artifact named a run that exists locally but is not in the archive. Its runId becomes
    // importedRunId, placed last, so the import does not attach to the local run.
    EXPECT_EQ(whole.at("artifacts")[1].at("metadata").dump(), R"({"taskId":"t2","importedRunId":"local-only"})");
}

TEST(ArchiveSkeleton, ASkeletonHoldsNoneOfTheRecordsContent)
{
    const Json archive = archiveWithEveryRewrittenField();
    // Of the metadata only runId remains; the name, content, taskId and judge fields are dropped.
    EXPECT_EQ(skeletonOf("artifacts", archive.at("artifacts")[0]).dump(), R"({"id":"art-1","metadata":{"runId":"run-1"}})");
    EXPECT_EQ(skeletonOf("memories", archive.at("memories")[1]).dump(), R"({"id":"mem-2"})");
    EXPECT_EQ(skeletonOf("runs", archive.at("runs")[0]).dump(), R"({"id":"run-1"})");
}

} // namespace
} // namespace zornes::runs
