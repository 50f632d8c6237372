// A large archive is written in batches: the core thread answers between
// them, a failing batch takes the earlier ones back out, and what became
// local while the questions were open is never overwritten.
#include "workspace_fixtures.hpp"

#include "core/foundation/memory_key_value_store.hpp"
#include "core/runs/workspace/workspace_import_job.hpp"
#include "fakes/run_async.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>

namespace zornes::runs {
namespace {

using testing::everyRecord;
using testing::freshFolder;

constexpr ImportAnswers IMPORT_JOB_YES{true, true, true, true};

/// An archive of `count` runs ("run-0000", ...), one artifact each, written to `file`.
void writeRunsArchive(const std::filesystem::path& file, std::size_t count)
{
    Json runs = Json::array(), artifacts = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = fmt::format("run-{:04}", i);
        runs.push_back(Json{{"id", id}, {"prompt", "p"}, {"status", "complete"}});
        artifacts.push_back(Json{{"id", id + "-a"}, {"content", "x"}, {"metadata", Json{{"runId", id}}}});
    }
    testing::writeFile(file, Json{{"exportId", "0badc0de-1"}, {"runs", runs}, {"artifacts", artifacts}}.dump());
}

Result<ImportAnalysis> analyseOnWorker(const std::filesystem::path& file, storage::StorageService& storage,
                                       KeyValueStore& kv, core::WorkerPool& worker)
{
    return fakes::runAsync([&](auto) { return analyzeWorkspaceFile(file, storage, kv, "fallback", worker); });
}

/// Analyses and applies the file on one core loop.
Result<ImportOutcome> importOnCore(const std::filesystem::path& file, storage::StorageService& storage,
                                   KeyValueStore& kv, const ImportAnswers& answers)
{
    core::WorkerPool worker;
    return fakes::runAsync([&](auto) -> boost::asio::awaitable<Result<ImportOutcome>> {
        auto analysing = analyzeWorkspaceFile(file, storage, kv, "fallback", worker);
        auto analysis = co_await std::move(analysing);
        if (analysis.has_error())
            co_return analysis.error();
        auto applying = applyWorkspaceImport(std::move(*analysis), answers, storage, kv, "fallback", worker);
        co_return co_await std::move(applying);
    });
}

TEST(WorkspaceImportJob, TheCoreAnswersOtherCallsBetweenTheBatchesOfALargeImport)
{
    auto folder = freshFolder("batches");
    const std::size_t count = 2 * IMPORT_BATCH_RECORDS + 50;
    writeRunsArchive(folder / "archive.json", count);
    storage::StorageService storage(folder);
    MemoryKeyValueStore kv;
    // The first batch that lands queues a trivial call on the core thread; it counts the runs it sees.
    std::optional<std::size_t> seen;
    bool queued = false;
    boost::asio::io_context* loop = nullptr;
    core::WorkerPool worker;
    auto stop = storage.onRunsChanged([&](const Json&) {
        if (queued)
            return;
        queued = true;
        boost::asio::post(*loop, [&] { seen = storage.getRuns()->size(); });
    });
    boost::asio::io_context context;
    loop = &context;
    std::optional<Result<ImportOutcome>> outcome;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            auto analysing = analyzeWorkspaceFile(folder / "archive.json", storage, kv, "fallback", worker);
            auto analysis = co_await std::move(analysing);
            auto applying = applyWorkspaceImport(std::move(*analysis), IMPORT_JOB_YES, storage, kv, "fallback", worker);
            outcome = co_await std::move(applying);
        },
        boost::asio::detached);
    context.run();
    stop();
    ASSERT_TRUE(outcome && outcome->has_value()) << (outcome ? outcome->error().message : "did not finish");
    ASSERT_TRUE(seen.has_value());
    EXPECT_GT(*seen, 0u);
    EXPECT_LT(*seen, count) << "the call waited until the whole import was written";
    EXPECT_EQ(storage.getRuns()->size(), count);
    EXPECT_EQ(storage.getAllArtifacts()->size(), count);
}

TEST(WorkspaceImportJob, ABatchThatFailsTakesEveryEarlierBatchBackOut)
{
    auto folder = freshFolder("undo");
    const std::size_t count = 3 * IMPORT_BATCH_RECORDS;
    writeRunsArchive(folder / "archive.json", count);
    storage::StorageService storage(folder);
    ASSERT_TRUE(storage.saveRun(Json{{"id", "local-run"}, {"prompt", "mine"}}).has_value());
    // Runs and artifacts come in that order, so the last artifact fails in the last batch.
    const std::string last = fmt::format("run-{:04}-a", count - 1);
    ASSERT_TRUE(storage.database()
                    .exec("CREATE TEMP TRIGGER refuse_last BEFORE INSERT ON artifacts WHEN NEW.k = '" + last +
                          "' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                    .has_value());
    MemoryKeyValueStore kv;
    const auto before = everyRecord(storage);
    auto outcome = importOnCore(folder / "archive.json", storage, kv, IMPORT_JOB_YES);
    ASSERT_TRUE(outcome.has_error());
    EXPECT_EQ(outcome.error().code, "import_refused");
    EXPECT_NE(outcome.error().message.find("refused by the test"), std::string::npos) << outcome.error().message;
    EXPECT_EQ(everyRecord(storage), before);
    EXPECT_EQ(kv.get(IMPORTED_ARCHIVE_IDS_KEY), std::nullopt);
}

TEST(WorkspaceImportJob, ARecordThatBecameLocalWhileTheQuestionsWereOpenIsNeverOverwritten)
{
    auto folder = freshFolder("late");
    writeRunsArchive(folder / "archive.json", 2);
    storage::StorageService storage(folder);
    MemoryKeyValueStore kv;
    core::WorkerPool worker;
    auto analysis = analyseOnWorker(folder / "archive.json", storage, kv, worker);
    ASSERT_TRUE(analysis.has_value());
    EXPECT_EQ(analysis->collisions.collisions, 0);
    const Json mine{{"id", "run-0001"}, {"prompt", "made meanwhile"}};
    ASSERT_TRUE(storage.saveRun(mine).has_value());

    struct Case {
        const char* label;
        ImportAnswers answers;
        bool imported;
    };
    for (const Case& c : {Case{"declining copies", ImportAnswers{true, false, true, true}, false},
                          Case{"accepting copies", IMPORT_JOB_YES, true}}) {
        SCOPED_TRACE(c.label);
        auto outcome = fakes::runAsync([&](auto) {
            return applyWorkspaceImport(*analysis, c.answers, storage, kv, "fallback", worker);
        });
        EXPECT_EQ(outcome.has_value(), c.imported);
        EXPECT_EQ((**storage.getRun(Json("run-0001"))).value("prompt", ""), "made meanwhile");
        if (!c.imported)
            continue;
        EXPECT_EQ(outcome->notice, "Imported 2 runs, 2 artifacts · 1 imported as copies.");
        auto artifacts = storage.getArtifactsByRun("run-0001__imp-0badc0de");
        ASSERT_TRUE(artifacts.has_value());
        ASSERT_EQ(artifacts->size(), 1u);
        EXPECT_EQ(artifacts->front().at("id"), "run-0001-a");
    }
}

TEST(WorkspaceImportJob, RecordsComeInAsTheFileHoldsThemHoweverItIsLaidOut)
{
    auto folder = freshFolder("layout");
    // No spaces, numbers against brackets, brackets and quotes inside texts, escapes, a list named twice (the
    // later one stands), entries that are not records, and a field whose value nests a list of the same name.
    const std::string text =
        R"({"runs":[{"id":"run-0"}],"version":"1.2","runs":[{"id":"run-\"}{1","prompt":"a}b{[","createdAt":5},)"
        R"({"id":"run-2","tasks":[{"id":"t","n":[1,2.5e3,{"x":null}]}],"done":true}],)"
        "\n\t\"artifacts\" : [ {\"id\":\"a-1\",\"content\":\"\\u00e9\\n{\\\"\",\"metadata\":{\"runId\":\"run-2\"}} ,"
        R"("loose",[1,{"id":"nested"}],7],"extra":{"runs":[{"id":"hidden"}]},"exportId":"1a7e0000-2"} )";
    testing::writeFile(folder / "archive.json", text);
    const Json parsed = Json::parse(text);
    storage::StorageService storage(folder);
    MemoryKeyValueStore kv;
    auto outcome = importOnCore(folder / "archive.json", storage, kv, IMPORT_JOB_YES);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->notice, "Imported 2 runs, 1 artifact · 3 malformed skipped.");
    auto runs = everyRecord(storage)["runs"];
    ASSERT_EQ(runs.size(), 2u);
    for (const Json& run : parsed.at("runs"))
        EXPECT_EQ((**storage.getRun(run.at("id"))).dump(), run.dump());
    EXPECT_EQ((**storage.getArtifact(Json("a-1"))).dump(), parsed.at("artifacts")[0].dump());
    EXPECT_EQ(kv.get(IMPORTED_ARCHIVE_IDS_KEY), Json::array({"1a7e0000-2"}).dump());
}

TEST(WorkspaceImportJob, AnArchiveThatChangedAfterItsAnalysisIsRefusedAndNothingIsWritten)
{
    auto folder = freshFolder("changed");
    const std::size_t count = IMPORT_BATCH_RECORDS + 10;
    writeRunsArchive(folder / "archive.json", count);
    storage::StorageService storage(folder);
    MemoryKeyValueStore kv;
    core::WorkerPool worker;
    auto analysis = analyseOnWorker(folder / "archive.json", storage, kv, worker);
    ASSERT_TRUE(analysis.has_value());
    // The same layout with other ids from the second batch on: every record lies where it was, but those are
    // not the records analysed.
    std::string text = testing::readFile(folder / "archive.json");
    for (std::size_t at = text.find("\"run-02"); at != std::string::npos; at = text.find("\"run-02", at + 1))
        text[at + 5] = 'X';
    testing::writeFile(folder / "archive.json", text);
    const auto before = everyRecord(storage);
    auto outcome = fakes::runAsync(
        [&](auto) { return applyWorkspaceImport(*analysis, IMPORT_JOB_YES, storage, kv, "fallback", worker); });
    ASSERT_TRUE(outcome.has_error());
    EXPECT_EQ(outcome.error().message, "Couldn't import this JSON file: the file changed while it was imported");
    EXPECT_EQ(everyRecord(storage), before);
}

} // namespace
} // namespace zornes::runs
