// The list summaries "run.list" answers from stay those a full read of the
// stored runs gives, through saves, deletes, imports and saves the database
// refused; the live half is laid over at each call.
#include "core/bridge/methods/run_list_index.hpp"

#include "index_reader.hpp"
#include "../foundation/storage/storage_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zornes::bridge {
namespace {

using storage::StorageService;
using storage::testing::TempFolder;
using storage::testing::overStored;
using testing::IndexReader;

// One task is done and one pending, so progress worked out from the stored record alone is 1 of 2.
// The mode is fixed to "create".
Json runRecord(const std::string& id, int64_t createdAt, const std::string& status, const std::string& prompt = "Write slogans")
{
    return Json{{"id", id},
                {"name", "Zorne " + id},
                {"prompt", prompt},
                {"status", status},
                {"workflowMode", "create"},
                {"tasks", Json::array({Json{{"id", "t1"}, {"prompt", "a"}, {"status", "done"}},
                                       Json{{"id", "t2"}, {"prompt", "b"}, {"status", "pending"}}})},
                {"createdAt", createdAt},
                {"updatedAt", createdAt}};
}

// With no live half for any id, answers rest on the stored records alone and can be compared
// whole.
std::optional<LiveEntry> noLive(const std::string&)
{
    return std::nullopt;
}

bool notPaused(const std::string&)
{
    return false;
}

/// "id:status" of each listed run, in order.
std::vector<std::string> listed(const Json& answer)
{
    std::vector<std::string> out;
    // at() throws on a missing key, so a malformed answer fails the test instead of listing fewer
    // runs.
    for (const Json& run : answer.at("runs"))
        out.push_back(run.at("id").get<std::string>() + ":" + run.at("status").get<std::string>());
    return out;
}

TEST(RunListIndex, FollowsEveryWriteOfTheRunsAndAnswersAsAFullReadDoes)
{
    TempFolder folder;
    auto storage = std::make_unique<StorageService>(folder.path());
    // This one index lives through all the writable steps, so it has to follow writes made after
    // it was built.
    auto index = std::make_unique<RunListIndex>(*storage);
    const RunListFilter all{.limit = 500};
    IndexReader reader;
    // What an index made now answers: a full read of the stored runs.
    auto fullRead = [&] {
        // A new index has seen no earlier write, so its answer can come only from what the storage
        // holds now. That makes it the yardstick for the long-lived index.
        RunListIndex fresh(*storage);
        return reader.list(fresh, all, noLive, notPaused);
    };
    struct Step {
        std::string what;
        std::function<void(StorageService&)> change;
        std::vector<std::string> expected;
    };
    // The steps build on one another: each expected list assumes the writes before it. The newest
    // start comes first, so times 300, 200 and 100 list r2, r3, r1, and moving r1 to 400 in the
    // third step puts it in front.
    const std::vector<Step> steps = {
        {"three runs saved",
         [](StorageService& s) {
             // The save order r1, r2, r3 differs from the expected order, so listing by insertion
             // would fail here.
             for (const auto& [id, at] : std::vector<std::pair<std::string, int64_t>>{{"r1", 100}, {"r2", 300}, {"r3", 200}})
                 ASSERT_TRUE(s.saveRun(runRecord(id, at, "complete")).has_value());
         },
         {"r2:complete", "r3:complete", "r1:complete"}},
        {"one saved again with another status",
         [](StorageService& s) { ASSERT_TRUE(s.saveRun(overStored(*s.getRun("r3"), runRecord("r3", 200, "error"))).has_value()); },
         {"r2:complete", "r3:error", "r1:complete"}},
        {"one saved again with another start time",
         [](StorageService& s) { ASSERT_TRUE(s.saveRun(overStored(*s.getRun("r1"), runRecord("r1", 400, "complete"))).has_value()); },
         {"r1:complete", "r2:complete", "r3:error"}},
        {"one deleted",
         [](StorageService& s) { ASSERT_TRUE(s.deleteRun(Json("r2")).has_value()); },
         {"r1:complete", "r3:error"}},
        {"a deleted run that never existed",
         [](StorageService& s) { ASSERT_TRUE(s.deleteRun(Json("nope")).has_value()); },
         {"r1:complete", "r3:error"}},
        {"two imported, one over a stored run",
         [](StorageService& s) {
             // r3 keeps its start time 200 but goes from error back to complete, so the import has
             // to replace its old summary, not add a second one. r9 at 50 lands last.
             Json bundle{{"runs", Json::array({runRecord("r9", 50, "cancelled"), runRecord("r3", 200, "complete")})}};
             ASSERT_TRUE(s.importAll(bundle).has_value());
         },
         {"r1:complete", "r3:complete", "r9:cancelled"}},
        {"an equal start time orders by id",
         [](StorageService& s) { ASSERT_TRUE(s.saveRun(runRecord("r0", 200, "complete")).has_value()); },
         {"r1:complete", "r0:complete", "r3:complete", "r9:cancelled"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A failed ASSERT inside the step's lambda leaves only that lambda, so the loop still goes
        // on to the checks below.
        step.change(*storage);
        Json answer = reader.list(*index, all, noLive, notPaused);
        EXPECT_EQ(listed(answer), step.expected);
        EXPECT_EQ(answer, fullRead());
    }

    // A save the database refuses over a stored run is read in its place, in the list too.
    index.reset();
    // The index went first because it was built on this storage object. The writable storage is
    // then destroyed before the same folder is opened read-only.
    storage.reset();
    storage = std::make_unique<StorageService>(folder.path(), storage::OpenMode::ReadOnly);
    index = std::make_unique<RunListIndex>(*storage);
    // Reading before the refused save means the later answer cannot be right merely because the
    // index looked for the first time.
    EXPECT_EQ(listed(reader.list(*index, all, noLive, notPaused)).front(), "r1:complete");
    EXPECT_EQ(storage->saveRun(overStored(*storage->getRun("r1"), runRecord("r1", 400, "error"))).error().code,
              storage::STORAGE_UNWRITABLE);
    EXPECT_EQ(listed(reader.list(*index, all, noLive, notPaused)).front(), "r1:error");
    // A fresh index gives the same answer, so the refused record is served through the storage and
    // does not live in the older index alone.
    EXPECT_EQ(reader.list(*index, all, noLive, notPaused), fullRead());
}

TEST(RunListIndex, FiltersCountAllKeptRunsAndLayTheLiveEntryOver)
{
    TempFolder folder;
    StorageService storage(folder.path());
    RunListIndex index(storage);
    IndexReader reader;
    // The prompt has 286 characters: "zebra" follows 280 letters and a space, so it lies beyond
    // the part that is matched and shown.
    const std::string longPrompt = std::string(280, 'a') + " zebra";
    ASSERT_TRUE(storage.saveRun(runRecord("old", 100, "complete", "Bike shop slogans")).has_value());
    ASSERT_TRUE(storage.saveRun(runRecord("mid", 200, "executing", longPrompt)).has_value());
    ASSERT_TRUE(storage.saveRun(runRecord("new", 300, "error", "Bakery BIKE ad")).has_value());
    // Only "mid" is live, and its 3 of 7 differs from the 1 of 2 its stored tasks give, so the
    // source of the progress can be told apart.
    GetLive live = [](const std::string& id) -> std::optional<LiveEntry> {
        if (id == "mid")
            return LiveEntry{.phase = "executing", .done = 3, .total = 7};
        return std::nullopt;
    };
    auto paused = [](const std::string& id) { return id == "mid"; };

    struct Case {
        RunListFilter filter;
        // Counts the runs that pass the filter before the limit cuts the list: with limit 2 it
        // stays 3 while two runs come back.
        int64_t total;
        std::vector<std::string> runs;
    };
    // Matching ignores letter case, as "bike" finds both "Bike" and "BIKE", and it covers the
    // name, as "zorne mid" stands in no prompt. The research case is empty because the records are
    // all "create".
    const std::vector<Case> cases = {
        {{.limit = 20}, 3, {"new:error", "mid:executing", "old:complete"}},
        {{.limit = 2}, 3, {"new:error", "mid:executing"}},
        {{.status = "executing", .limit = 20}, 1, {"mid:executing"}},
        {{.status = "complete", .limit = 20}, 1, {"old:complete"}},
        {{.mode = "research", .limit = 20}, 0, {}},
        {{.query = "bike", .limit = 1}, 2, {"new:error"}},
        // Only the first 280 characters of a prompt are matched.
        {{.query = "zebra", .limit = 20}, 0, {}},
        {{.query = "zorne mid", .limit = 20}, 1, {"mid:executing"}},
    };
    for (const Case& c : cases) {
        // The limit is part of the trace because the first two cases set neither query nor status.
        SCOPED_TRACE(c.filter.query.value_or("") + "/" + c.filter.status.value_or("") + "/" + std::to_string(c.filter.limit));
        Json answer = reader.list(index, c.filter, live, paused);
        EXPECT_EQ(answer.at("total"), c.total);
        EXPECT_EQ(listed(answer), c.runs);
    }
    Json mid = reader.list(index, {.status = "executing", .limit = 1}, live, paused).at("runs").at(0);
    EXPECT_EQ(mid.at("live"), true);
    EXPECT_EQ(mid.at("paused"), true);
    EXPECT_EQ(mid.at("progress"), (Json{{"done", 3}, {"total", 7}}));
    EXPECT_EQ(mid.at("prompt"), std::string(280, 'a') + "\xE2\x80\xA6");
    // Without a live entry the progress falls back to the stored tasks: t1 done out of two.
    Json old = reader.list(index, {.status = "complete", .limit = 1}, live, paused).at("runs").at(0);
    EXPECT_EQ(old.at("live"), false);
    EXPECT_EQ(old.at("progress"), (Json{{"done", 1}, {"total", 2}}));
}

TEST(RunListIndex, StartTimesAtTheEdgesOfTheRangeListInOrder)
{
    TempFolder folder;
    StorageService storage(folder.path());
    RunListIndex index(storage);
    IndexReader reader;
    // Stored times past the range of int64 read as its ends; the oldest must not be negated past the range.
    const std::vector<std::pair<std::string, Json>> runs = {
        {"ancient", Json(-1e300)}, {"far", Json(1e300)}, {"zero", Json(0)}, {"lowest", Json(INT64_MIN)}, {"now", Json(500)}};
    for (const auto& [id, at] : runs) {
        Json record = runRecord(id, 0, "complete");
        // runRecord takes an int64_t, which cannot hold 1e300, so the raw JSON number is put in
        // afterwards.
        record["createdAt"] = at;
        ASSERT_TRUE(storage.saveRun(record).has_value());
    }
    Json answer = reader.list(index, RunListFilter{.limit = 10}, noLive, notPaused);
    // "ancient" and "lowest" both read as the smallest int64, so their ids settle the order.
    EXPECT_EQ(listed(answer), (std::vector<std::string>{"far:complete", "now:complete", "zero:complete",
                                                          "ancient:complete", "lowest:complete"}));
    // The deleted run shares its start time with "lowest", so removing by time alone could drop
    // the wrong one.
    ASSERT_TRUE(storage.deleteRun(Json("ancient")).has_value());
    EXPECT_EQ(listed(reader.list(index, RunListFilter{.limit = 10}, noLive, notPaused)),
              (std::vector<std::string>{"far:complete", "now:complete", "zero:complete", "lowest:complete"}));
}

} // namespace
} // namespace zornes::bridge
