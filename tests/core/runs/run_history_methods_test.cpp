/*
 * Calls the run-history methods through a running core over a real database in a temporary
 * directory, and checks both what they answer and which thread does the work. Tests put runs and
 * artifacts straight into storage, then ask for them by method name and compare the answers. To
 * see whether a method needs the worker pool, some tests block the pool's single thread and watch
 * which answers still arrive. Others write to the database file behind the storage's back, or make
 * the connection refuse writes, to tell apart what is read from the file and what the core holds
 * in memory.
 */
#include "core/runs/run_history_methods.hpp"

#include "core/foundation/core_runtime.hpp"
#include "core/foundation/held_worker.hpp"
#include "core/foundation/storage/storage_test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

namespace zornes::runs {
namespace {

// Throws on malformed text, so a slip in a test's literal fails at once. Damaged rows are
// therefore put in with raw SQL instead.
Json parse(const char* text)
{
    return Json::parse(text);
}

// Storage and summaries are optional because they can only be built once SetUp has made the
// directory. They also let TearDown destroy them in a chosen order before the files go.
class RunHistoryMethods : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name is part of the path, so tests of this fixture do not share a database. A
        // rerun can get the same path again, hence the removal before the directory is made.
        m_dir = std::filesystem::temp_directory_path() /
                ("runs-history-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_storage.emplace(m_dir);
        m_summaries.emplace(*m_storage);
        // The methods are installed before the core starts, and they are handed the storage, the
        // summaries and the pool that the fixture owns.
        installRunHistoryMethods(m_core.methods(), *m_storage, *m_summaries, m_parser);
        m_core.start();
    }
    void TearDown() override
    {
        // The core stops first, so that no method is still at work when the objects it uses are
        // destroyed. The summaries go before the storage they were built on, and the directory
        // goes last, once the storage that used it is closed.
        m_core.stop();
        m_summaries.reset();
        m_storage.reset();
        std::filesystem::remove_all(m_dir);
    }

    // Blocks the test's thread until the answer is there. While the pool is held, a method that
    // needs the pool would never answer here, so such tests use invoke with a promise instead.
    Result<Json> call(const std::string& method, Json params) { return m_core.invokeAndWait(method, std::move(params)); }

    /// Holds the pool's one thread until the promise answered is set.
    std::promise<void> holdThePool()
    {
        std::promise<void> release;
        // The job owns a shared future, so it does not depend on this function's locals. If a test
        // returns early, destroying the unset promise also makes that future ready, and wait()
        // returns without throwing, so the pool is not left blocked.
        boost::asio::co_spawn(m_core.executor(),
                              m_parser.run([held = release.get_future().share()] {
                                  held.wait();
                                  return 0;
                              }),
                              boost::asio::detached);
        return release;
    }

    std::filesystem::path m_dir;
    core::WorkerPool m_parser;
    core::CoreRuntime m_core;
    std::optional<storage::StorageService> m_storage;
    std::optional<RunSummaries> m_summaries;
};

TEST_F(RunHistoryMethods, ListsNewestFirstAndGetsARunWithItsArtifacts)
{
    // The times give the order b, c, a, which is neither the order of saving nor that of the ids,
    // so a list in either of those orders would fail.
    for (auto [id, at] : std::vector<std::pair<std::string, int>>{{"a", 100}, {"b", 300}, {"c", 200}})
        ASSERT_TRUE(m_storage->saveRun(Json{{"id", id}, {"prompt", "p " + id}, {"createdAt", at}}).has_value());
    ASSERT_TRUE(m_storage->saveArtifact(Json{{"id", "art-1"}, {"metadata", {{"runId", "c"}}}}).has_value());
    ASSERT_TRUE(m_storage->saveArtifact(Json{{"id", "art-2"}, {"metadata", {{"runId", "a"}}}}).has_value());

    auto list = call("runs.list", Json::object());
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> ids;
    for (const auto& run : *list)
        ids.push_back(run.at("id").get<std::string>() + ":" + run.at("prompt").get<std::string>());
    EXPECT_EQ(ids, (std::vector<std::string>{"b:p b", "c:p c", "a:p a"}));

    auto got = call("runs.get", Json{{"runId", "c"}});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->at("run").at("prompt"), "p c");
    ASSERT_EQ(got->at("artifacts").size(), 1u);
    EXPECT_EQ(got->at("artifacts")[0].at("id"), "art-1");
}

TEST_F(RunHistoryMethods, ListWithARunIdAnswersThatRunsSummaryAloneAsItIsNow)
{
    for (auto [id, at] : std::vector<std::pair<std::string, int>>{{"a", 100}, {"b", 300}, {"c", 200}})
        ASSERT_TRUE(m_storage->saveRun(Json{{"id", id}, {"prompt", "p " + id}, {"createdAt", at}}).has_value());
    // This first listing gives the summaries something to keep. The writes after it then show
    // whether a lookup by id notices a changed run (c) and one it has not listed before (d).
    ASSERT_TRUE(call("runs.list", Json::object()).has_value());
    // Written after the last listing: the answer for it is its new summary.
    ASSERT_TRUE(m_storage->saveRun(Json{{"id", "c"}, {"prompt", "p c again"}, {"createdAt", 200}, {"revision", 1}}).has_value());
    ASSERT_TRUE(m_storage->saveRun(Json{{"id", "d"}, {"prompt", "p d"}, {"createdAt", 400}}).has_value());

    struct Case {
        Json params;
        std::vector<std::string> listed;
    };
    // An unknown id gives an empty list and no error, and null params count as no filter. Run c
    // keeps its time of 200 when saved again, so it stays between b at 300 and a at 100.
    const std::vector<Case> cases{
        {Json{{"runId", "c"}}, {"c:p c again"}},
        {Json{{"runId", "d"}}, {"d:p d"}},
        {Json{{"runId", "missing"}}, {}},
        {Json::object(), {"d:p d", "b:p b", "c:p c again", "a:p a"}},
        {Json(nullptr), {"d:p d", "b:p b", "c:p c again", "a:p a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        auto list = call("runs.list", c.params);
        ASSERT_TRUE(list.has_value()) << list.error().message;
        std::vector<std::string> listed;
        for (const auto& run : *list)
            listed.push_back(run.at("id").get<std::string>() + ":" + run.at("prompt").get<std::string>());
        EXPECT_EQ(listed, c.listed);
    }
    // A runId of the wrong type is refused and does not fall back to the full list.
    auto refused = call("runs.list", Json{{"runId", 7}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "bad_request");
}

TEST_F(RunHistoryMethods, GetAnswersTheStoredRunWithItsArtifactsInKeyOrder)
{
    ASSERT_TRUE(m_storage->saveRun(parse(R"({"id":"r","prompt":"p","variants":[{"z":1,"a":"\u00e9"}],"createdAt":5})")));
    ASSERT_TRUE(m_storage->saveRun(parse(R"({"id":"bare","createdAt":6})")));
    // Saved in the order c, a, b but expected as a, b, c. The artifact of "bare2" is there for run
    // "bare", whose answer must stay empty: matching run ids by prefix would wrongly include it.
    for (const char* artifact : {R"({"id":"r-c","metadata":{"runId":"r"},"content":"c"})",
                                 R"({"id":"r-a","metadata":{"runId":"r"},"content":"a"})",
                                 R"({"id":"other","metadata":{"runId":"bare2"}})",
                                 R"({"id":"r-b","metadata":{"runId":"r"},"content":"b"})"})
        ASSERT_TRUE(m_storage->saveArtifact(parse(artifact)));
    // Written past the storage layer, to get a row whose value is not JSON. A get for it must
    // answer just as for an id that does not exist.
    storage::testing::RawDatabase(m_dir / "zornes-db.sqlite").exec("INSERT INTO runs (k, v) VALUES ('damaged', '{not json')");

    struct Case {
        const char* runId;
        /// The answer's text, or the error's "code: message".
        std::string answer;
    };
    const std::vector<Case> cases{
        {"r", R"({"run":{"id":"r","prompt":"p","variants":[{"z":1,"a":"é"}],"createdAt":5,"revision":1},"artifacts":[)"
              R"({"id":"r-a","metadata":{"runId":"r"},"content":"a","revision":1},)"
              R"({"id":"r-b","metadata":{"runId":"r"},"content":"b","revision":1},)"
              R"({"id":"r-c","metadata":{"runId":"r"},"content":"c","revision":1}]})"},
        {"bare", R"({"run":{"id":"bare","createdAt":6,"revision":1},"artifacts":[]})"},
        {"nope", "not_found: No run with id nope"},
        {"damaged", "not_found: No run with id damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runId);
        auto got = call("runs.get", Json{{"runId", c.runId}});
        // Folds the answer or the error into one string, so that successes and failures fit the
        // same table.
        EXPECT_EQ(got ? dumpJson(*got) : got.error().code + ": " + got.error().message, c.answer);
    }

    // A run that could not be saved over the stored one reads as the core holds it.
    ASSERT_TRUE(m_storage->database().exec("PRAGMA query_only = ON"));
    EXPECT_FALSE(m_storage->saveRun(parse(R"({"id":"bare","createdAt":6,"revision":1,"status":"interrupted"})")));
    auto unsaved = call("runs.get", Json{{"runId", "bare"}});
    ASSERT_TRUE(unsaved.has_value()) << unsaved.error().message;
    // The failed save was sent with revision 1 and reads back as 2, with the new status, although
    // the file still holds the earlier record.
    EXPECT_EQ(dumpJson(*unsaved), R"({"run":{"id":"bare","createdAt":6,"revision":2,"status":"interrupted"},"artifacts":[]})");
}

TEST_F(RunHistoryMethods, ListAndGetParseOnThePoolWhileTheCoreThreadAnswersOtherCalls)
{
    ASSERT_TRUE(m_storage->saveRun(Json{{"id", "a"}, {"name", "before"}, {"createdAt", 1}}));
    // The pool's one thread waits until released, so a parse handed to it waits too.
    std::promise<void> release = holdThePool();
    // The answers come through callbacks, because waiting for either call here would block for as
    // long as the pool is held.
    std::promise<Result<Json>> got;
    std::promise<Result<Json>> listed;
    auto gotAnswer = got.get_future();
    auto listAnswer = listed.get_future();
    m_core.invoke("runs.get", Json{{"runId", "a"}}, [&got](Result<Json> answer) { got.set_value(std::move(answer)); });
    m_core.invoke("runs.list", Json::object(), [&listed](Result<Json> answer) { listed.set_value(std::move(answer)); });

    // The delete is sent after the two reads, and its answer shows that the core thread is not
    // stuck in them. The zero-second waits then only look whether a read has already answered,
    // without giving it time.
    EXPECT_TRUE(call("runs.delete", Json{{"runId", "missing"}}).has_value());
    EXPECT_EQ(gotAnswer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the stored run was read and parsed on the core thread";
    EXPECT_EQ(listAnswer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the stored runs were parsed on the core thread";
    // Both calls are under way and have read nothing of the file: what it holds when the pool reads is the answer.
    storage::testing::RawDatabase(m_dir / "zornes-db.sqlite")
        .exec(R"(UPDATE runs SET v = '{"id":"a","name":"after","createdAt":1}' WHERE k = 'a')");
    // Releasing comes after the update, so the name "after" can only come from a read made on the
    // pool once it was free. A read made earlier on the core thread would have found "before".
    release.set_value();
    auto run = gotAnswer.get();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->at("run").at("id"), "a");
    EXPECT_EQ(run->at("run").at("name"), "after") << "the stored run was read on the core thread";
    auto list = listAnswer.get();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].at("id"), "a");
    EXPECT_EQ((*list)[0].at("name"), "after") << "the stored runs were read on the core thread";
}

// No list was asked for earlier, so this one has to be built from the file, where run a is still
// "executing". The refused save lives only in memory, and its status "cancelled" must win.
TEST_F(RunHistoryMethods, AFirstListTakesTheRunsHeldUnsavedOverTheFile)
{
    ASSERT_TRUE(m_storage->saveRun(parse(R"({"id":"a","createdAt":1,"status":"executing"})")));
    ASSERT_TRUE(m_storage->saveRun(parse(R"({"id":"b","createdAt":2,"status":"complete"})")));
    ASSERT_TRUE(m_storage->database().exec("PRAGMA query_only = ON"));
    EXPECT_FALSE(m_storage->saveRun(parse(R"({"id":"a","createdAt":1,"revision":1,"status":"cancelled"})")));
    auto list = call("runs.list", Json::object());
    ASSERT_TRUE(list.has_value()) << list.error().message;
    ASSERT_EQ(list->size(), 2u);
    // Run b comes first with its later time of 2, untouched by the unsaved write to a.
    EXPECT_EQ((*list)[0].at("status"), "complete");
    EXPECT_EQ((*list)[1].at("status"), "cancelled");
}

TEST_F(RunHistoryMethods, ListWithNothingWrittenSinceStillAnswersWhileThePoolIsBusy)
{
    ASSERT_TRUE(m_storage->saveRun(Json{{"id", "a"}, {"createdAt", 1}}));
    // Fills the kept summaries while the pool is free. With nothing written since, the second list
    // has nothing to parse and must answer without the pool.
    ASSERT_TRUE(call("runs.list", Json::object()).has_value());
    // A heavy job holds the pool's one thread.
    std::promise<void> release = holdThePool();
    std::promise<Result<Json>> listed;
    auto answer = listed.get_future();
    m_core.invoke("runs.list", Json::object(), [&listed](Result<Json> got) { listed.set_value(std::move(got)); });
    // The generous limit matters only on failure. The pool is released before the assertion,
    // because a failed ASSERT leaves the test at once.
    const bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(answered) << "the list waited for the pool";
    auto list = answer.get();
    ASSERT_TRUE(list.has_value()) << list.error().message;
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].at("id"), "a");
}

TEST_F(RunHistoryMethods, ListAnswersEachRunsSummaryInsteadOfItsWholeRecord)
{
    struct Case {
        const char* record;
        const char* summary;
    };
    // The first record counts two failed tasks, a and c, from its tasks list; the failed entry
    // under taskStates adds nothing. Its spentUsd of 0.25 comes from cost.costUsd. The bare record
    // shows the defaults, including "executing" for a missing status, and the odd one shows that a
    // cost or a tasks value of the wrong type counts as zero.
    const std::vector<Case> cases{
        {R"({"id":"full","name":"N","prompt":"Write","status":"complete","workflowMode":"create","createdAt":30,)"
         R"("updatedAt":40,"scheduled_from_id":"s1","cost":{"costUsd":0.25,"calls":3},"plan":{"tasks":[{"id":"t"}]},)"
         R"("tasks":[{"id":"a","status":"failed"},{"id":"b","status":"done"},{"id":"c","status":"failed"}],)"
         R"("taskStates":{"a":{"status":"failed"}},"telemetry":{"budget":{}},"forageTrace":{"q":1},"uiState":{}})",
         R"({"id":"full","name":"N","prompt":"Write","status":"complete","createdAt":30,"updatedAt":40,)"
         R"("spentUsd":0.25,"failedTasks":2,"scheduled_from_id":"s1"})"},
        {R"({"id":"bare","createdAt":20})",
         R"({"id":"bare","name":"","prompt":"","status":"executing","createdAt":20,"updatedAt":0,"spentUsd":0.0,)"
         R"("failedTasks":0})"},
        {R"({"id":"odd","status":"error","createdAt":10,"cost":"free","tasks":"none","prompt":"p"})",
         R"({"id":"odd","name":"","prompt":"p","status":"error","createdAt":10,"updatedAt":0,"spentUsd":0.0,)"
         R"("failedTasks":0})"},
    };
    std::string expected = "[";
    // The records' times fall from 30 to 10, so the order of the table is also the order of the
    // list and the summaries can simply be joined. The text starts as "[", one character long,
    // which is why a comma is added only beyond that length.
    for (const auto& c : cases) {
        ASSERT_TRUE(m_storage->saveRun(parse(c.record)).has_value()) << c.record;
        expected += std::string(expected.size() > 1 ? "," : "") + c.summary;
    }
    expected += "]";
    auto list = call("runs.list", Json::object());
    ASSERT_TRUE(list.has_value()) << list.error().message;
    EXPECT_EQ(dumpJson(*list), expected);
}

TEST_F(RunHistoryMethods, ListLeavesDamagedRunsOutAndFollowsEveryWriteSinceTheLastList)
{
    // An error becomes a single entry in the list, so a failed call shows its message in the
    // comparison.
    const auto ids = [this] {
        auto list = call("runs.list", Json::object());
        std::vector<std::string> out;
        if (!list)
            return std::vector<std::string>{"error: " + list.error().message};
        for (const auto& run : *list)
            out.push_back(run.at("id").get<std::string>() + ":" + run.at("status").get<std::string>());
        return out;
    };
    ASSERT_TRUE(m_storage->saveRun(parse(R"({"id":"old","createdAt":1,"status":"complete"})")));
    ASSERT_TRUE(m_storage->saveRun(parse(R"({"id":"new","createdAt":2,"status":"complete"})")));
    storage::testing::RawDatabase(m_dir / "zornes-db.sqlite").exec("INSERT INTO runs (k, v) VALUES ('damaged', '{not json')");
    // The damaged row is skipped without failing the list or hiding the sound runs beside it.
    EXPECT_EQ(ids(), (std::vector<std::string>{"new:complete", "old:complete"}));

    // Kept between lists: a save, a new run and a delete since the last list are all there at the next.
    ASSERT_TRUE(m_storage->saveRun(parse(R"({"id":"old","createdAt":1,"revision":1,"status":"error"})")));
    ASSERT_TRUE(m_storage->saveRun(parse(R"({"id":"mid","createdAt":2,"status":"complete"})")));
    ASSERT_TRUE(m_storage->deleteRun(Json("new")).has_value());
    EXPECT_EQ(ids(), (std::vector<std::string>{"mid:complete", "old:error"}));

    // A run that could not be saved over the stored one lists as the core holds it.
    ASSERT_TRUE(m_storage->database().exec("PRAGMA query_only = ON"));
    // The run was saved twice before, so this save carries revision 2 and fails only because the
    // connection refuses writes.
    EXPECT_FALSE(m_storage->saveRun(parse(R"({"id":"old","createdAt":1,"revision":2,"status":"cancelled"})")));
    EXPECT_EQ(ids(), (std::vector<std::string>{"mid:complete", "old:cancelled"}));
}

TEST_F(RunHistoryMethods, DeleteRemovesTheRunAndOnlyItsArtifacts)
{
    ASSERT_TRUE(m_storage->saveRun(Json{{"id", "a"}, {"createdAt", 1}}).has_value());
    ASSERT_TRUE(m_storage->saveArtifact(Json{{"id", "x1"}, {"metadata", {{"runId", "a"}}}}).has_value());
    ASSERT_TRUE(m_storage->saveArtifact(Json{{"id", "x2"}, {"metadata", {{"runId", "a"}}}}).has_value());
    // This artifact belongs to another run, one that is not stored at all. It is the one that must
    // be left after the delete.
    ASSERT_TRUE(m_storage->saveArtifact(Json{{"id", "y1"}, {"metadata", {{"runId", "b"}}}}).has_value());

    auto deleted = call("runs.delete", Json{{"runId", "a"}});
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(deleted->dump(), R"({"artifactsDeleted":2})");
    EXPECT_EQ(call("runs.get", Json{{"runId", "a"}}).error().code, "not_found");
    EXPECT_EQ(m_storage->getAllArtifacts()->size(), 1u);
}

TEST_F(RunHistoryMethods, ViewStateIsSavedOnAFinishedRunOnly)
{
    ASSERT_TRUE(m_storage->saveRun(Json{{"id", "done"}, {"status", "complete"}, {"name", "kept"}, {"createdAt", 1}}).has_value());
    ASSERT_TRUE(m_storage->saveRun(Json{{"id", "live"}, {"status", "executing"}, {"createdAt", 2}}).has_value());
    // The inner list of two strings becomes a JSON array, since nlohmann's initializer lists make
    // an object only when each element is itself a pair that starts with a string.
    const Json state = {{"selectedArtifactId", "a1"}, {"compareIds", {"a1", "a2"}}, {"pinFilterActive", true}};

    auto saved = call("runs.saveUiState", Json{{"runId", "done"}, {"uiState", state}});
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->dump(), R"({"saved":true})");
    auto stored = m_storage->getRun(Json("done"));
    EXPECT_EQ((**stored).at("uiState"), state);
    // Saving the view state must keep the rest of the record, here its name.
    EXPECT_EQ((**stored).at("name"), "kept");

    // Off and empty parts are left out; a run in flight is not written.
    ASSERT_TRUE(call("runs.saveUiState", Json{{"runId", "done"}, {"uiState", {{"compareIds", Json::array()}, {"pinFilterActive", false}}}}));
    // The new state replaces the earlier one as a whole: selectedArtifactId was not sent this time
    // and is gone, and the two empty parts leave nothing, so an empty object is stored.
    EXPECT_EQ((**m_storage->getRun(Json("done"))).at("uiState"), Json::object());
    // A run that is still executing is answered with saved false and not with an error, while a
    // state that is not an object is a bad request.
    EXPECT_EQ(call("runs.saveUiState", Json{{"runId", "live"}, {"uiState", state}})->dump(), R"({"saved":false})");
    EXPECT_FALSE((**m_storage->getRun(Json("live"))).contains("uiState"));
    EXPECT_EQ(call("runs.saveUiState", Json{{"runId", "done"}, {"uiState", 3}}).error().code, "bad_request");
}

// The save of the view state starts from one version of the record, and the run writes another
// before the pool gets to work. Both changes must be in the end result: the new name and the view
// state.
TEST_F(RunHistoryMethods, ViewStateSavedOffTheCoreKeepsARunWriteMadeMeanwhile)
{
    ASSERT_TRUE(m_storage->saveRun(Json{{"id", "done"}, {"status", "complete"}, {"name", "before"}, {"createdAt", 1}}));
    const Json state = {{"selectedArtifactId", "a1"}};
    std::promise<Result<Json>> answer;
    auto answered = answer.get_future();
    {
        core::testing::HeldWorker held(m_parser);
        m_core.invoke("runs.saveUiState", Json{{"runId", "done"}, {"uiState", state}},
                      [&answer](Result<Json> result) { answer.set_value(std::move(result)); });
        // The core answers another call while the save waits for the pool, having read the record.
        EXPECT_EQ(call("runs.delete", Json{{"runId", "other"}})->dump(), R"({"artifactsDeleted":0})");
        EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        // The run writes its record meanwhile; the save read the revision before it.
        std::promise<void> written;
        // The rename is posted to the core thread, where the methods do their storage work.
        // Waiting for it inside the block makes sure it is stored before the pool is let go, and
        // keeps the promise alive for the posted job.
        m_core.post([this, &written] {
            Json run = **m_storage->getRun(Json("done"));
            run["name"] = "renamed meanwhile";
            EXPECT_TRUE(m_storage->saveRun(run).has_value());
            written.set_value();
        });
        written.get_future().wait();
    }
    auto saved = answered.get();
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(saved->dump(), R"({"saved":true})");
    Json stored = **m_storage->getRun(Json("done"));
    EXPECT_EQ(stored.at("name"), "renamed meanwhile");
    EXPECT_EQ(stored.at("uiState"), state);
    // The first save gives revision 1, the rename 2 and the view state 3, so each write counted
    // once and none replaced another.
    EXPECT_EQ(stored.at("revision"), 3);
}

TEST_F(RunHistoryMethods, BadParamsAreRefused)
{
    // Covers a runId that is missing, of the wrong type, or empty. The empty one must be a bad
    // request and not a lookup that ends in not_found.
    for (const Json& params : {Json::object(), Json{{"runId", 5}}, Json{{"runId", ""}}}) {
        SCOPED_TRACE(params.dump());
        EXPECT_EQ(call("runs.get", params).error().code, "bad_request");
        EXPECT_EQ(call("runs.delete", params).error().code, "bad_request");
    }
}

} // namespace
} // namespace zornes::runs
