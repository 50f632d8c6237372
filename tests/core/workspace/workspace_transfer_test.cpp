// The workspace leaves as one file and comes back whole; an untrusted file
// that is not a good export is refused with its reason and changes nothing.
#include "workspace_fixtures.hpp"

#include "core/foundation/memory_key_value_store.hpp"
#include "core/runs/workspace/workspace_export.hpp"
#include "core/runs/workspace/workspace_import_job.hpp"
#include "fakes/run_async.hpp"
#include "core/tools/generated_file_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace zornes::runs {
namespace {

using testing::everyRecord;
using testing::freshFolder;

constexpr int64_t EXPORTED_AT = 1700000000000;
constexpr const char* EXPORT_ID = "abcdef12-3456-4789-8abc-def012345678";

std::filesystem::path exportOf(const std::filesystem::path& dataDir, const std::filesystem::path& folder)
{
    auto file = folder / "export.json";
    auto counts = exportWorkspace(dataDir, file, EXPORTED_AT, EXPORT_ID);
    EXPECT_TRUE(counts.has_value()) << (counts.has_error() ? counts.error().message : "");
    return file;
}

Result<ImportAnalysis> analyzeFile(const std::filesystem::path& file, storage::StorageService& storage, KeyValueStore& kv)
{
    core::WorkerPool worker;
    return fakes::runAsync([&](auto) { return analyzeWorkspaceFile(file, storage, kv, "fallback", worker); });
}

Result<ImportOutcome> applyAnalysis(ImportAnalysis analysis, const ImportAnswers& answers,
                                    storage::StorageService& storage, KeyValueStore& kv)
{
    core::WorkerPool worker;
    return fakes::runAsync([&](auto) {
        return applyWorkspaceImport(std::move(analysis), answers, storage, kv, "fallback", worker);
    });
}

Result<ImportOutcome> importFile(const std::filesystem::path& file, storage::StorageService& storage, KeyValueStore& kv,
                                 const ImportAnswers& answers)
{
    auto analysis = analyzeFile(file, storage, kv);
    if (analysis.has_error())
        return analysis.error();
    return applyAnalysis(std::move(*analysis), answers, storage, kv);
}

const ImportAnswers YES_TO_ALL{true, true, true, true};

TEST(WorkspaceTransfer, AnExportImportedIntoAnEmptyDataFolderBringsBackEveryRecordEqual)
{
    auto source = freshFolder("source");
    auto target = freshFolder("target");
    storage::StorageService original(source);
    testing::fillWorkspace(original);
    // An artifact of no run is not part of any run and does not travel.
    ASSERT_TRUE(original.saveArtifact(Json{{"id", "orphan"}, {"metadata", Json{{"runId", "gone"}}}}).has_value());
    auto file = exportOf(source, source);

    // JSON.stringify's two-space layout, fields in their order.
    const std::string text = testing::readFile(file);
    EXPECT_TRUE(text.starts_with("{\n  \"version\": \"1.2\",\n  \"exportedAt\": 1700000000000,\n  \"exportId\": \"" +
                                 std::string(EXPORT_ID) + "\",\n  \"runs\": [\n    {\n      \"id\": \"run-a\",\n"))
        << text.substr(0, 200);
    Json parsed = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "exportedAt", "exportId", "runs", "artifacts", "schedules",
                                              "missions", "memories", "markovianHistory", "auditLog", "conflicts",
                                              "files"}));
    EXPECT_EQ(parsed.at("artifacts").size(), 3u);

    storage::StorageService restored(target);
    MemoryKeyValueStore kv;
    auto outcome = importFile(file, restored, kv, ImportAnswers{false, false, true, true});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->notice, "Imported 2 runs, 3 artifacts · 2 memories · 1 missions.");
    EXPECT_EQ(outcome->firstRunId, "run-a");

    auto before = everyRecord(original);
    auto after = everyRecord(restored);
    std::erase_if(before["artifacts"], [](const Json& a) { return a.at("id") == "orphan"; });
    for (const auto& [store, records] : before) {
        if (store == "projects")
            continue;
        EXPECT_EQ(after[store], records) << store;
    }
    EXPECT_EQ(kv.get(IMPORTED_ARCHIVE_IDS_KEY), Json::array({EXPORT_ID}).dump());
}

struct BadImport {
    const char* name;
    std::function<void(const std::filesystem::path&)> write;
    std::string expected;
};

TEST(WorkspaceTransfer, TheProducedFilesTheArtifactsLinkTravelOnceEachAndOpenUnderTheSameAddress)
{
    auto source = freshFolder("files-source");
    auto target = freshFolder("files-target");
    storage::StorageService original(source);
    const tools::GeneratedFileStore store(source / tools::GENERATED_FILES_FOLDER);
    const std::vector<uint8_t> pdf = {'%', 'P', 'D', 'F', '-', '1', '.', '7', 0, 0xff};
    const std::string report = *store.store(gateway::GeneratedFile{"report.pdf", pdf, "application/pdf"});
    const std::string unlinked = *store.store(gateway::GeneratedFile{"unused.png", {1}, "image/png"});
    const std::string gone = std::string(tools::GENERATED_FILES_ORIGIN) + std::string(32, 'e');
    ASSERT_TRUE(original.saveRun(Json{{"id", "run-f"}, {"name", "Files"}, {"prompt", "p"}, {"status", "complete"},
                                      {"createdAt", 1}, {"updatedAt", 1}}).has_value());
    for (const auto& [id, content] : {std::pair{"exec-run-f", "- [Download report.pdf](" + report + ")\n- [x](" + gone + ")"},
                                      std::pair{"second", "again: ![report.pdf](" + report + ")"}})
        ASSERT_TRUE(original.saveArtifact(Json{{"id", id}, {"name", id}, {"type", "md"}, {"content", content},
                                               {"metadata", Json{{"runId", "run-f"}}}}).has_value());
    auto file = exportOf(source, source);
    const Json files = Json::parse(testing::readFile(file)).at("files");
    ASSERT_EQ(files.size(), 1u) << files.dump();
    EXPECT_EQ("zornes://files/" + files[0].at("id").get<std::string>(), report);
    EXPECT_EQ(files[0].at("mimeType"), "application/pdf");

    storage::StorageService restored(target);
    MemoryKeyValueStore kv;
    ASSERT_TRUE(importFile(file, restored, kv, YES_TO_ALL).has_value());
    const auto folder = target / tools::GENERATED_FILES_FOLDER;
    auto back = tools::readGeneratedFile(folder, *tools::generatedFileId(report));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, pdf);
    EXPECT_EQ(back->mimeType, "application/pdf");
    EXPECT_FALSE(tools::readGeneratedFile(folder, *tools::generatedFileId(unlinked)));
    // A second import of the same archive finds the file in place.
    ASSERT_TRUE(importFile(file, restored, kv, YES_TO_ALL).has_value());
    EXPECT_EQ(tools::readGeneratedFile(folder, *tools::generatedFileId(report))->data, pdf);
}

TEST(WorkspaceTransfer, AnArchivesFileEntriesAreKeptOnlyWithAValidIdTypeAndBase64)
{
    auto target = freshFolder("files-hostile");
    const std::string good(32, 'a');
    Json archive = {{"runs", Json::array()}, {"artifacts", Json::array()},
                    {"files", Json::array({Json{{"id", good}, {"mimeType", "text/plain"}, {"data", "aGk="}},
                                           Json{{"id", "../../escaped"}, {"mimeType", "text/plain"}, {"data", "aGk="}},
                                           Json{{"id", std::string(32, 'b')}, {"mimeType", "text/html\r\nX: y"}, {"data", "aGk="}},
                                           Json{{"id", std::string(32, 'c')}, {"mimeType", "text/plain"}, {"data", "not base64!"}},
                                           Json{{"id", std::string(32, 'd')}}, Json("loose")})}};
    testing::writeFile(target / "hostile.json", archive.dump());
    std::filesystem::create_directories(target / "data");
    storage::StorageService restored(target / "data");
    MemoryKeyValueStore kv;
    ASSERT_TRUE(importFile(target / "hostile.json", restored, kv, YES_TO_ALL).has_value());
    std::set<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
        if (entry.path().parent_path().filename() == tools::GENERATED_FILES_FOLDER)
            written.insert(entry.path().filename().string());
    EXPECT_EQ(written, (std::set<std::string>{good, good + ".type"}));
    EXPECT_FALSE(std::filesystem::exists(target / "escaped"));
    EXPECT_FALSE(std::filesystem::exists(target.parent_path() / "escaped"));
}

TEST(WorkspaceTransfer, EveryBadImportIsRefusedWithItsReasonAndChangesNothing)
{
    auto source = freshFolder("source");
    {
        storage::StorageService original(source);
        testing::fillWorkspace(original);
    }
    const std::string good = testing::readFile(exportOf(source, source));
    const std::string nested = "{\"runs\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::vector<BadImport> cases = {
        {"not ours", [](auto& f) { testing::writeFile(f, R"({"name": "a shopping list", "items": ["tea"]})"); },
         "This JSON file has no \"runs\" or \"artifacts\" — is it a Zornes export?"},
        {"not JSON", [](auto& f) { testing::writeFile(f, std::string("PK\x03\x04\x14\x00garbage", 14)); },
         "Couldn't import this JSON file: "},
        {"truncated", [&good](auto& f) { testing::writeFile(f, good.substr(0, good.size() / 2)); },
         "Couldn't import this JSON file: "},
        {"newer format",
         [](auto& f) { testing::writeFile(f, R"({"version": "2.0", "runs": [{"id": "new-run", "prompt": "x"}]})"); },
         "Couldn't import this JSON file: it was written in export format 2.0, newer than this version reads (1.2). "
         "Update the app, then import it again."},
        {"wrong types",
         [](auto& f) {
             testing::writeFile(f, R"({"version": "1.2", "runs": [1, "run", {"id": 7}, {"id": "r", "prompt": 42}],
                                       "artifacts": [{"id": "a", "content": {"html": true}}, null], "schedules": 5})");
         },
         "Couldn't import this JSON file: none of its 6 records is a run or artifact this version can read."},
        {"nested 100,000 levels", [&nested](auto& f) { testing::writeFile(f, nested); },
         "Couldn't import this JSON file: nesting deeper than 128 levels"},
        {"2 GB large",
         [](auto& f) {
             testing::writeFile(f, "{\"runs\": []}");
             std::filesystem::resize_file(f, 2ull * 1024 * 1024 * 1024);
         },
         "Couldn't import this JSON file: the file is 2048 MB, larger than the 512 MB an import may be."},
    };
    auto target = freshFolder("target");
    storage::StorageService storage(target);
    ASSERT_TRUE(storage.saveRun(Json{{"id", "local-run"}, {"prompt", "mine"}}).has_value());
    MemoryKeyValueStore kv;
    const auto before = everyRecord(storage);
    for (const auto& bad : cases) {
        auto file = target / "bad.json";
        bad.write(file);
        auto outcome = importFile(file, storage, kv, YES_TO_ALL);
        ASSERT_TRUE(outcome.has_error()) << bad.name;
        EXPECT_EQ(outcome.error().code, "import_refused") << bad.name;
        EXPECT_TRUE(outcome.error().message.starts_with(bad.expected)) << bad.name << ": " << outcome.error().message;
        EXPECT_EQ(everyRecord(storage), before) << bad.name;
        EXPECT_EQ(kv.get(IMPORTED_ARCHIVE_IDS_KEY), std::nullopt) << bad.name;
        std::filesystem::remove(file);
    }
}

TEST(WorkspaceTransfer, ImportingTheSameExportAgainBringsCopiesWhoseLinksFollowTheirNewIds)
{
    auto folder = freshFolder("self");
    storage::StorageService storage(folder);
    testing::fillWorkspace(storage);
    auto file = exportOf(folder, folder);
    MemoryKeyValueStore kv;
    ASSERT_TRUE(kv.set(IMPORTED_ARCHIVE_IDS_KEY, Json::array({EXPORT_ID}).dump()));

    auto analysis = analyzeFile(file, storage, kv);
    ASSERT_TRUE(analysis.has_value());
    Json told = toJson(*analysis);
    EXPECT_EQ(told.at("questions").at("importAgain"),
              "You have already imported this exact archive. Importing again will create duplicate copies.\n\n"
              "Continue anyway?");
    // Two runs, three artifacts, a schedule, a mission, two memories, a chunked run, an audit entry and a conflict.
    EXPECT_EQ(told.at("collisions"), 12);
    EXPECT_EQ(told.at("questions").at("asCopies"),
              "12 items in this archive already exist locally.\n\nOK = import as copies (safe — nothing local is "
              "overwritten; the copies get new ids and keep their internal links).\nCancel = abort the import.");

    // Declining either question changes nothing.
    const auto before = everyRecord(storage);
    for (ImportAnswers declined : {ImportAnswers{false, true, true, false}, ImportAnswers{true, false, true, false}}) {
        auto outcome = importFile(file, storage, kv, declined);
        ASSERT_TRUE(outcome.has_error());
        EXPECT_EQ(outcome.error().code, "import_declined");
        EXPECT_EQ(everyRecord(storage), before);
    }

    auto second = importFile(file, storage, kv, YES_TO_ALL);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(second->notice, "Imported 2 runs, 3 artifacts · 2 memories · 1 missions · 12 imported as copies.");
    const std::string tag = "__imp-abcdef12";
    auto run = storage.getRun(Json("run-a" + tag));
    ASSERT_TRUE(run.has_value() && run->has_value());
    auto artifacts = storage.getArtifactsByRun("run-a" + tag);
    ASSERT_TRUE(artifacts.has_value());
    ASSERT_EQ(artifacts->size(), 2u);
    EXPECT_EQ((*artifacts)[0].at("id"), "run-a-a1" + tag);
    auto schedule = storage.getSchedule(Json("sched-1" + tag));
    ASSERT_TRUE(schedule.has_value() && schedule->has_value());
    EXPECT_EQ((**schedule).at("source_run_id"), "run-a" + tag);
    EXPECT_EQ((**schedule).at("enabled"), true);
    auto mission = storage.getMission(Json("mission-1" + tag));
    ASSERT_TRUE(mission.has_value() && mission->has_value());
    EXPECT_EQ((**mission).at("run_ids"), Json::array({"run-a" + tag, "run-b" + tag}));
    auto memories = storage.getMemories();
    ASSERT_TRUE(memories.has_value());
    bool found = false;
    for (const Json& memory : *memories)
        if (memory.at("id") == "mem-2" + tag) {
            found = true;
            EXPECT_EQ(memory.at("supersedes"), "mem-1" + tag);
        }
    EXPECT_TRUE(found);
    // The originals are untouched.
    EXPECT_EQ((**storage.getRun(Json("run-a"))).at("id"), "run-a");

    auto third = importFile(file, storage, kv, YES_TO_ALL);
    ASSERT_TRUE(third.has_value()) << third.error().message;
    EXPECT_TRUE((*storage.getRun(Json("run-a" + tag + "-1"))).has_value());
}

/// Whether every record of `before` is still stored, unchanged, in `after`.
void expectEveryRecordKept(const std::map<std::string, std::vector<Json>>& before,
                           const std::map<std::string, std::vector<Json>>& after)
{
    for (const auto& [store, records] : before) {
        const auto& now = after.at(store);
        for (const Json& record : records) {
            SCOPED_TRACE(store + ": " + record.dump());
            EXPECT_NE(std::find(now.begin(), now.end(), record), now.end());
        }
    }
}

TEST(WorkspaceTransfer, ImportingAnExportTwiceAsCopiesLeavesEveryLocalRecordAsItWas)
{
    auto folder = freshFolder("twice");
    storage::StorageService storage(folder);
    testing::fillWorkspace(storage);
    // Local audit entries and conflicts changed after the export must survive the copies.
    auto file = exportOf(folder, folder);
    ASSERT_TRUE(storage.saveAuditEntry(Json{{"id", "audit-1"}, {"memoryId", "mem-1"}, {"timestamp", 99}, {"action", "edited"}})
                    .has_value());
    ASSERT_TRUE(storage.saveConflict(Json{{"id", "conflict-1"}, {"memoryAId", "mem-1"}, {"memoryBId", "mem-2"},
                                          {"resolution", "keep_a"}})
                    .has_value());
    MemoryKeyValueStore kv;
    auto original = everyRecord(storage);
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE("import " + std::to_string(pass));
        const auto before = everyRecord(storage);
        auto outcome = importFile(file, storage, kv, YES_TO_ALL);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
        const auto after = everyRecord(storage);
        expectEveryRecordKept(before, after);
        for (const auto& [store, records] : original)
            EXPECT_EQ(after.at(store).size(), records.size() * (pass + 1)) << store;
    }
    // The copied audit entry and conflict point at the copied memories.
    auto audit = storage.getAuditEntries();
    ASSERT_TRUE(audit.has_value());
    bool copied = false;
    for (const Json& entry : *audit)
        if (entry.at("id") == "audit-1__imp-abcdef12") {
            copied = true;
            EXPECT_EQ(entry.at("memoryId"), "mem-1__imp-abcdef12");
        }
    EXPECT_TRUE(copied);
}

TEST(WorkspaceTransfer, ArtifactsNamingALocalRunTheArchiveLacksNeverJoinIt)
{
    auto folder = freshFolder("foreign");
    storage::StorageService storage(folder);
    testing::fillWorkspace(storage);
    const auto localArtifacts = storage.getArtifactsByRun("run-a");
    ASSERT_TRUE(localArtifacts.has_value());
    auto file = folder / "archive.json";
    testing::writeFile(file, R"({
      "exportId": "feedbeef-1",
      "runs": [{"id": "run-z", "prompt": "z"}],
      "artifacts": [{"id": "intruder", "content": "x", "metadata": {"runId": "run-a", "taskId": "task-main"}},
                    {"id": "own", "content": "y", "metadata": {"runId": "run-z"}}]
    })");
    MemoryKeyValueStore kv;
    auto outcome = importFile(file, storage, kv, YES_TO_ALL);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(*storage.getArtifactsByRun("run-a"), *localArtifacts);
    auto intruder = storage.getArtifact(Json("intruder"));
    ASSERT_TRUE(intruder.has_value() && intruder->has_value());
    EXPECT_FALSE((**intruder).at("metadata").contains("runId"));
    EXPECT_EQ((**intruder).at("metadata").at("importedRunId"), "run-a");
    ASSERT_EQ(storage.getArtifactsByRun("run-z")->size(), 1u);
    EXPECT_EQ(outcome->warnings.size(), 1u);
}

TEST(WorkspaceTransfer, SchedulesThatCouldNotBeCreatedAreLeftOutOfAnImport)
{
    auto folder = freshFolder("schedules");
    auto file = folder / "archive.json";
    testing::writeFile(file, R"({
      "runs": [{"id": "run-1", "prompt": "p"}],
      "schedules": [
        {"schedule_id": "s-zone", "source_run_id": "run-1", "timezone": "Europe/Atlantis", "recurrence": {"kind": "daily"}},
        {"schedule_id": "s-kind", "source_run_id": "run-1", "timezone": "UTC", "recurrence": {"kind": "hourly"}},
        {"schedule_id": "s-none", "source_run_id": "run-1", "timezone": "UTC"},
        {"schedule_id": "s-good", "source_run_id": "run-1", "timezone": "Europe/Berlin",
         "recurrence": {"kind": "daily", "time": "09:00"}}
      ]
    })");
    storage::StorageService storage(folder);
    MemoryKeyValueStore kv;
    auto outcome = importFile(file, storage, kv, YES_TO_ALL);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    auto stored = storage.getSchedules();
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0].at("schedule_id"), "s-good");
    ASSERT_EQ(outcome->warnings.size(), 1u);
    EXPECT_EQ(outcome->warnings[0],
              "3 schedule(s) could not be kept and were skipped — s-zone: \"Europe/Atlantis\" is not a valid time "
              "zone — use an IANA name like America/New_York.");
}

TEST(WorkspaceTransfer, SchedulesOfAMissingRunImportPausedAndArtifactsOfNoRunAreWarnedAbout)
{
    auto folder = freshFolder("archive");
    auto file = folder / "archive.json";
    testing::writeFile(file, R"({
      "exportId": "12345678-aaaa",
      "artifacts": [{"id": "lonely", "content": "x", "metadata": {"runId": "nowhere"}}],
      "schedules": [{"schedule_id": "s-gone", "source_run_id": "nowhere", "last_status": "ok", "recurrence": {"kind": "daily"}}],
      "memories": [{"id": "m1", "relatedTo": ["m-missing"]}]
    })");
    storage::StorageService storage(folder);
    MemoryKeyValueStore kv;
    auto analysis = analyzeFile(file, storage, kv);
    ASSERT_TRUE(analysis.has_value());
    EXPECT_EQ(analysis->warnings,
              (std::vector<std::string>{
                  "1 artifact(s) reference a run that is in neither the archive nor local storage — they will import "
                  "but won't appear under any run.",
                  "1 schedule(s) reference a missing source run — they import paused.",
                  "1 memory graph edge(s) point at memories not present — retrieval degrades gracefully."}));
    EXPECT_EQ(toJson(*analysis).at("questions").at("importSchedules"),
              "1 schedule found in this archive.\n\nImport them? (Cancel skips schedules; everything else imports "
              "either way.)");
    auto outcome = applyAnalysis(std::move(*analysis), YES_TO_ALL, storage, kv);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->notice, "Imported 0 runs, 1 artifact · 1 memories · 3 warnings (see console).");
    auto schedule = storage.getSchedule(Json("s-gone"));
    ASSERT_TRUE(schedule.has_value() && schedule->has_value());
    EXPECT_EQ((**schedule).at("enabled"), false);
    EXPECT_EQ((**schedule).at("status"), "paused");
    EXPECT_EQ((**schedule).at("last_status"), "error");
}

} // namespace
} // namespace zornes::runs
