/*
 * Drives the storage and settings methods by name, as a caller of the core would, and compares
 * their JSON answers. Most calls are answered one after another, but listing and deleting chunked
 * runs also needs the worker pool. The tests for those hold the pool's thread, let the core do
 * other work meanwhile, then release it and check the outcome. In each test the methods are
 * installed before the core starts, and the core is stopped before the objects they use are
 * destroyed.
 */
#include "core/foundation/storage/storage_methods.hpp"

#include "core/foundation/core_runtime.hpp"
#include "core/foundation/held_worker.hpp"
#include "core/foundation/storage/sqlite_key_value_store.hpp"
#include "storage_test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <chrono>
#include <future>

namespace zornes::storage {
namespace {

TEST(StorageMethods, PageCallsReachStorageAndSettingsOnTheCoreThread)
{
    testing::TempFolder folder;
    StorageService storage(folder.path());
    SqliteKeyValueStore settings(storage.database());
    core::CoreRuntime core;
    core::WorkerPool parser;
    installStorageMethods(core.methods(), storage, settings, parser);
    core.start();

    struct Call {
        std::string method;
        std::string params;
        std::string answer; // the JSON answer, or "error:<code>"
    };
    // The calls run in this order and build on each other: the second artifact save carries
    // revision 1 and moves it to 2, so repeating it is stale, and deleting run r1 takes its one
    // artifact along. A keep of 1e300, far beyond any integer type, must keep everything and
    // answer 0; a keep of 0 then removes the single entry.
    const std::vector<Call> calls{
        {"storage.saveRun", R"({"record":{"id":"r1","prompt":"p"}})", R"({"revision":1})"},
        {"storage.saveArtifact", R"({"record":{"id":"a1","metadata":{"runId":"r1"}}})", R"({"revision":1})"},
        {"storage.saveArtifact", R"({"record":{"id":"a1","metadata":{"runId":"r1"},"revision":1}})", R"({"revision":2})"},
        // A write made from an older revision is refused.
        {"storage.saveArtifact", R"({"record":{"id":"a1","metadata":{"runId":"r1"},"revision":1}})", "error:stale_revision"},
        {"storage.getRun", R"({"id":"r1"})", R"({"id":"r1","prompt":"p","revision":1})"},
        {"storage.getRun", R"({"id":"nobody"})", "null"},
        {"storage.getArtifactsByRun", R"({"runId":"r1"})", R"([{"id":"a1","metadata":{"runId":"r1"},"revision":2}])"},
        {"storage.deleteRun", R"({"id":"r1"})", R"({"artifactsDeleted":1})"},
        {"storage.getRuns", "{}", "[]"},
        {"storage.saveSchedule", R"({"record":{"schedule_id":"s1"}})", "null"},
        {"storage.getSchedule", R"({"scheduleId":"s1"})", R"({"schedule_id":"s1"})"},
        {"storage.saveAuditEntry", R"({"record":{"id":"audit-1","timestamp":1}})", "null"},
        {"storage.pruneAuditEntries", R"({"keep":1e300})", "0"},
        {"storage.pruneAuditEntries", R"({"keep":0})", "1"},
        {"storage.importAll", R"({"bundle":{"missions":[{"id":"m1"}]}})", "null"},
        {"storage.getMission", R"({"id":"m1"})", R"({"id":"m1"})"},
        {"storage.getCumulativeStats", "{}", MarkovianCumulativeStats().toJson().dump()},
        {"kv.set", R"({"key":"app-theme","value":"dark"})", "null"},
        {"kv.get", R"({"key":"app-theme"})", R"("dark")"},
        {"kv.remove", R"({"key":"app-theme"})", "null"},
        {"kv.get", R"({"key":"app-theme"})", "null"},
        {"storage.saveRun", R"({"record":{"prompt":"no id"}})", "error:bad_request"},
        {"storage.getRun", "{}", "error:bad_request"},
        {"kv.set", R"({"key":"app-theme","value":3})", "error:bad_request"},
        {"storage.getRuns", "[1]", "error:bad_request"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.method + " " + call.params);
        auto answer = core.invokeAndWait(call.method, Json::parse(call.params));
        // An error is folded into text with its code, so answers and failures share one column of
        // the table.
        EXPECT_EQ(answer.has_value() ? answer->dump() : "error:" + answer.error().code, call.answer);
    }
    // Looks up the names only, which also covers methods the table above never calls.
    for (const char* name : {"storage.getRun", "storage.getRuns", "storage.deleteRun", "storage.saveArtifact",
             "storage.getArtifact", "storage.deleteArtifact", "storage.getAllArtifacts", "storage.getArtifactsByRun",
             "storage.saveMemory", "storage.getMemories", "storage.deleteMemory", "storage.clearMemories",
             "storage.saveAuditEntry", "storage.getAuditEntries", "storage.pruneAuditEntries", "storage.saveConflict",
             "storage.getConflicts", "storage.deleteConflict", "storage.saveMarkovianRun", "storage.getMarkovianRun",
             "storage.getMarkovianRuns", "storage.deleteMarkovianRun", "storage.clearMarkovianHistory",
             "storage.getCumulativeStats", "storage.bumpMarkovianStats", "storage.recomputeMarkovianStats",
             "storage.saveSchedule", "storage.getSchedules", "storage.getSchedule", "storage.deleteSchedule",
             "storage.saveMission", "storage.getMissions", "storage.getMission", "storage.deleteMission",
             "storage.saveProject", "storage.getProjects", "storage.importAll", "kv.get", "kv.set", "kv.remove"})
        EXPECT_TRUE(core.methods().has(name)) << name;
    core.stop();
}

TEST(StorageMethods, TheChunkedHistoryIsParsedOnThePoolWhileTheCoreAnswersOtherCalls)
{
    testing::TempFolder folder;
    StorageService storage(folder.path());
    SqliteKeyValueStore settings(storage.database());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(storage.saveMarkovianRun(Json{{"id", "m" + std::to_string(i)}, {"timestamp", i}}).has_value());
    core::CoreRuntime core;
    core::WorkerPool parser;
    installStorageMethods(core.methods(), storage, settings, parser);
    core.start();
    // The pool's one thread is held, so the listing can only end once it is let go.
    std::promise<void> release;
    // Tells the test that the pool's thread is really taken; without it the listing could get
    // there first and finish early.
    std::promise<void> holding;
    // The task refers to both promises on this stack, so it has to be released before the test
    // returns; until then it blocks the thread.
    boost::asio::co_spawn(core.executor(), parser.run([&] {
        holding.set_value();
        release.get_future().wait();
        return 0;
    }), boost::asio::detached);
    holding.get_future().wait();
    std::promise<Result<Json>> listed;
    // Returns at once; the answer arrives later through the callback, which hands it over to this
    // thread.
    core.invoke("storage.getMarkovianRuns", Json::object(), [&](Result<Json> answer) { listed.set_value(std::move(answer)); });
    auto listing = listed.get_future();
    // An answer to this later call shows that the listing has already left the core thread free.
    EXPECT_EQ(core.invokeAndWait("kv.get", Json{{"key", "k"}})->dump(), "null");
    // Asked before the setting, answered after it: the listing waits on the pool, not the core.
    EXPECT_EQ(listing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // From here the held task ends and the listing, queued behind it, gets its turn.
    release.set_value();
    Result<Json> answer = listing.get();
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->size(), 3u);
    EXPECT_EQ((*answer)[0].at("id"), "m2") << "newest first";
    core.stop();
}

TEST(StorageMethods, TheChunkedListingReadsOnThePoolWhatWasSavedWhileItWaited)
{
    testing::TempFolder folder;
    StorageService storage(folder.path());
    SqliteKeyValueStore settings(storage.database());
    ASSERT_TRUE(storage.saveMarkovianRun(Json{{"id", "m0"}, {"timestamp", 1}}).has_value());
    core::CoreRuntime core;
    core::WorkerPool parser;
    installStorageMethods(core.methods(), storage, settings, parser);
    core.start();
    // Occupies the pool's thread from here until release is called.
    core::testing::HeldWorker held(parser);
    std::promise<Result<Json>> listed;
    core.invoke("storage.getMarkovianRuns", Json::object(), [&](Result<Json> answer) { listed.set_value(std::move(answer)); });
    // The core saves while the listing waits for the pool; the listing reads the store only there.
    EXPECT_EQ(core.invokeAndWait("storage.saveMarkovianRun", Json{{"record", {{"id", "m1"}, {"timestamp", 2}}}})->dump(), "null");
    auto listing = listed.get_future();
    // A wait of zero seconds only polls: a timeout means the listing has not been answered yet.
    EXPECT_EQ(listing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    held.release();
    Result<Json> answer = listing.get();
    ASSERT_TRUE(answer.has_value());
    // Two runs although only m0 existed when the listing was asked for; m1 has the later timestamp
    // and comes first.
    ASSERT_EQ(answer->size(), 2u);
    EXPECT_EQ((*answer)[0].at("id"), "m1");
    core.stop();
}

TEST(StorageMethods, AChunkedDeleteRebuildsTheStatisticsWithARunSavedWhileItReadTheOthers)
{
    testing::TempFolder folder;
    StorageService storage(folder.path());
    SqliteKeyValueStore settings(storage.database());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(storage.saveMarkovianRun(Json{{"id", "m" + std::to_string(i)}, {"timestamp", i}, {"totalTokensUsed", 10}})
                        .has_value());
    core::CoreRuntime core;
    core::WorkerPool parser;
    installStorageMethods(core.methods(), storage, settings, parser);
    core.start();
    // Held before the delete is asked for, so the delete cannot get its figures until the posted
    // step below lets go.
    auto held = std::make_unique<core::testing::HeldWorker>(parser);
    std::promise<Result<Json>> deleted;
    core.invoke("storage.deleteMarkovianRun", Json{{"id", "m0"}}, [&](Result<Json> answer) { deleted.set_value(std::move(answer)); });
    // The delete now waits for the other runs' figures, queued behind the held thread.
    EXPECT_EQ(core.invokeAndWait("kv.get", Json{{"key", "k"}})->dump(), "null");
    std::promise<void> saved;
    // This step runs on the core thread and keeps it busy to its end, so the delete cannot resume
    // in the middle. It is also why the step may call the storage directly.
    core.post([&] {
        // The figures are read (a second hold is taken only after them), then a run is saved before the
        // delete comes back to the core with them.
        held->release();
        // Queues behind the read of the figures on the same thread, so getting this hold proves
        // the read is over.
        core::testing::HeldWorker after(parser);
        EXPECT_TRUE(storage.saveMarkovianRun(Json{{"id", "m9"}, {"timestamp", 9}, {"totalTokensUsed", 1}}).has_value());
        saved.set_value();
    });
    // The posted step uses locals of this test by reference and must be finished before they go
    // away.
    saved.get_future().wait();
    Result<Json> answer = deleted.get_future().get();
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    const Json stats = core.invokeAndWait("storage.getCumulativeStats", Json::object()).value();
    // m1, m2 and m9 remain, with 10 + 10 + 1 = 21 tokens. The figures read before m9 was saved
    // would give only 2 runs and 20 tokens.
    EXPECT_EQ(stats.at("totalRuns"), 3);
    EXPECT_EQ(stats.at("totalTokensUsed"), 21);
    EXPECT_EQ(stats.at("lastRunTimestamp"), 9);
    EXPECT_EQ(core.invokeAndWait("storage.getMarkovianRun", Json{{"id", "m0"}})->dump(), "null");
    core.stop();
}

TEST(StorageMethods, AnUnusableDatabaseAnswersStorageUnavailable)
{
    testing::TempFolder folder;
    // These bytes are no SQLite header, so the file cannot be used as a database. The service is
    // still constructed, and the failure shows in each call's answer.
    std::ofstream(folder.file(), std::ios::binary) << std::string(2048, '\x01');
    StorageService storage(folder.path());
    SqliteKeyValueStore settings(storage.database());
    core::CoreRuntime core;
    core::WorkerPool parser;
    installStorageMethods(core.methods(), storage, settings, parser);
    core.start();
    for (const char* method : {"storage.getRuns", "storage.clearMemories", "kv.set"}) {
        SCOPED_TRACE(method);
        // One set of parameters serves all three methods; only kv.set has a use for the key and
        // value.
        auto answer = core.invokeAndWait(method, Json{{"key", "k"}, {"value", "v"}});
        ASSERT_TRUE(answer.has_error());
        EXPECT_EQ(answer.error().code, "storage_unavailable");
    }
    // Reading a setting does not report the failure: it answers null, just as for a key that was
    // never set.
    EXPECT_EQ(core.invokeAndWait("kv.get", Json{{"key", "k"}})->dump(), "null");
    core.stop();
}

} // namespace
} // namespace zornes::storage
