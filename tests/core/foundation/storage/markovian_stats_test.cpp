/*
 * Checks the running totals kept about chunked runs, along the two ways they change: a save adds
 * one run to the stored totals, and a delete rebuilds them from the runs that remain. Damaged
 * stored totals must read as defaults and still accept the next save. The last test compares the
 * figures read inside the database with those computed from parsed records, so that both ways of
 * rebuilding agree to the last digit.
 */
#include "core/foundation/storage/markovian_stats.hpp"

#include "core/foundation/storage/sqlite_key_value_store.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/storage/store_reader.hpp"
#include "storage_test_support.hpp"

#include <gtest/gtest.h>

namespace zornes::storage {
namespace {

TEST(MarkovianStats, DamagedStoredStatisticsReadFieldByFieldAsDefaults)
{
    const std::string defaults = MarkovianCumulativeStats().toJson().dump();
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string expected;
    };
    // A totalRuns of the wrong type discards the whole record, so the completedRuns of 2 beside it
    // is lost too. With a usable totalRuns, a bad field falls back to its own default and the
    // others survive. In the history, the bare 7 is dropped, while the entry with a text
    // efficiency is kept with efficiency 0.
    const std::vector<Case> cases{
        {"absent", std::nullopt, defaults},
        {"not JSON", "{totalRuns: 3", defaults},
        {"a list", "[1,2]", defaults},
        {"text totalRuns", R"({"totalRuns":"5","completedRuns":2})", defaults},
        {"wrong field types",
            R"({"totalRuns":3,"completedRuns":"x","totalTokensUsed":null,"efficiencyHistory":"oops","lastRunTimestamp":9})",
            R"({"totalRuns":3,"completedRuns":0,"totalTokensUsed":0,"totalTokensSaved":0,"averageEfficiency":0,)"
            R"("totalChunksProcessed":0,"lastRunTimestamp":9,"efficiencyHistory":[]})"},
        {"damaged history entries",
            R"({"totalRuns":1,"efficiencyHistory":[7,{"timestamp":4,"efficiency":"high","tokensSaved":2}]})",
            R"({"totalRuns":1,"completedRuns":0,"totalTokensUsed":0,"totalTokensSaved":0,"averageEfficiency":0,)"
            R"("totalChunksProcessed":0,"lastRunTimestamp":0,"efficiencyHistory":[{"timestamp":4,"efficiency":0,"tokensSaved":2}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the dumped text also fixes the order of the keys and the way numbers are
        // written.
        EXPECT_EQ(parseCumulativeStats(c.stored).toJson().dump(), c.expected);

        // A damaged stored value never stops the next chunked run from being saved and counted.
        testing::TempFolder folder;
        StorageService storage(folder.path());
        // The absent case leaves the key unset, so the service starts with no stored totals at
        // all.
        if (c.stored) {
            ASSERT_TRUE(SqliteKeyValueStore(storage.database()).set(MARKOVIAN_STATS_KEY, *c.stored));
        }
        EXPECT_EQ(storage.getCumulativeStats().toJson().dump(), c.expected);
        const Json run = Json::parse(
            R"({"id":"markov-1","timestamp":50,"completed":true,"totalTokensUsed":7,"totalTokensSaved":3,"efficiencyPercent":42.5,"chunks":[{}]})");
        ASSERT_TRUE(storage.saveMarkovianRun(run).has_value());
        // Worked out from the stored text and not from the service, which has already counted the
        // run. For the wrong field types, totalRuns goes from 3 to 4, totalTokensUsed from 0 to 7,
        // and the last timestamp from 9 to 50.
        const auto before = parseCumulativeStats(c.stored);
        const auto after = storage.getCumulativeStats();
        EXPECT_EQ(after.totalRuns, before.totalRuns + 1);
        EXPECT_EQ(after.completedRuns, before.completedRuns + 1);
        EXPECT_EQ(after.totalTokensUsed, before.totalTokensUsed + 7);
        EXPECT_EQ(after.lastRunTimestamp, 50);
        EXPECT_EQ(after.efficiencyHistory.size(), before.efficiencyHistory.size() + 1);
    }
}

TEST(MarkovianStats, RebuildSortsTheHistoryOldestFirstAndWritesJavaScriptNumbers)
{
    std::vector<Json> runs;
    // Gives the timestamps 30, 10 and 20, so the history comes out in order only if it is sorted.
    // Run 2 is not completed, yet it counts towards the totals, the history and the average: (12.5
    // + 30 + 30) / 3 = 24.166666666666668.
    for (int i : {3, 1, 2})
        runs.push_back(Json{{"id", i}, {"timestamp", i * 10}, {"completed", i != 2}, {"totalTokensUsed", 5},
            {"totalTokensSaved", 1}, {"efficiencyPercent", i == 1 ? 12.5 : 30}, {"chunks", Json::array()}});
    auto stats = statsFromRuns(runs);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->toJson().dump(),
        R"({"totalRuns":3,"completedRuns":2,"totalTokensUsed":15,"totalTokensSaved":3,"averageEfficiency":24.166666666666668,)"
        R"("totalChunksProcessed":0,"lastRunTimestamp":30,"efficiencyHistory":[{"timestamp":10,"efficiency":12.5,"tokensSaved":1},)"
        R"({"timestamp":20,"efficiency":30,"tokensSaved":1},{"timestamp":30,"efficiency":30,"tokensSaved":1}]})");
    // No runs give no statistics at all, not a record full of zeros.
    EXPECT_FALSE(statsFromRuns({}));
}

TEST(MarkovianStats, EverySavedRunStaysInTheHistoryUntilTheUserDeletesIt)
{
    testing::TempFolder folder;
    StorageService storage(folder.path());
    const int saved = 250;
    // Saved out of time order, so that the oldest are not simply the first saved.
    for (int i = 0; i < saved; ++i) {
        // 7 and 250 share no factor, so each value from 0 to 249 comes up exactly once: 0, 7, 14
        // up to 245, then 2, 9 and so on.
        const int at = (i * 7) % saved;
        ASSERT_TRUE(storage.saveMarkovianRun(Json{{"id", "markov-" + std::to_string(at)}, {"timestamp", 1000 + at},
                                                  {"completed", true}, {"efficiencyPercent", at % 90},
                                                  {"chunks", Json::array()}})
                        .has_value());
    }
    // A record older than every other, and one without a time, are kept like the rest.
    ASSERT_TRUE(storage.saveMarkovianRun(Json{{"id", "older"}, {"timestamp", 1}, {"chunks", Json::array()}}).has_value());
    ASSERT_TRUE(storage.saveMarkovianRun(Json{{"id", "no-time"}, {"chunks", Json::array()}}).has_value());
    auto runs = storage.getMarkovianRuns();
    ASSERT_TRUE(runs.has_value());
    EXPECT_EQ(runs->size(), static_cast<std::size_t>(saved + 2));
    // The list is newest first, so it opens with timestamp 1249, which is markov-249.
    EXPECT_EQ(runs->front().at("id"), "markov-" + std::to_string(saved - 1));
    EXPECT_TRUE(storage.getMarkovianRun("markov-0").value());
    EXPECT_TRUE(storage.getMarkovianRun("older").value());
    EXPECT_TRUE(storage.getMarkovianRun("no-time").value());
    EXPECT_EQ(storage.getCumulativeStats().totalRuns, saved + 2);

    // A delete rebuilds the statistics from every run still stored; the efficiency history keeps the newest 200.
    ASSERT_TRUE(storage.deleteMarkovianRun("no-time").has_value());
    auto stats = storage.getCumulativeStats();
    EXPECT_EQ(stats.totalRuns, saved + 1);
    // One less than totalRuns, because the run "older" is still stored but has no completed field.
    EXPECT_EQ(stats.completedRuns, saved);
    EXPECT_EQ(stats.lastRunTimestamp, 1000 + saved - 1);
    ASSERT_EQ(stats.efficiencyHistory.size(), EFFICIENCY_HISTORY_LIMIT);
    // With 250 numbered runs and room for 200, the history spans timestamps 1050 to 1249; "older"
    // falls outside it.
    EXPECT_EQ(stats.efficiencyHistory.front().timestamp, 1000 + saved - static_cast<int>(EFFICIENCY_HISTORY_LIMIT));
    EXPECT_EQ(stats.efficiencyHistory.back().timestamp, 1000 + saved - 1);
    // The average covers only the runs still in the history, numbers 50 to 249, while totalRuns
    // goes on counting all that are stored.
    double sum = 0;
    for (int at = saved - static_cast<int>(EFFICIENCY_HISTORY_LIMIT); at < saved; ++at)
        sum += at % 90;
    EXPECT_DOUBLE_EQ(stats.averageEfficiency, sum / EFFICIENCY_HISTORY_LIMIT);
}

TEST(MarkovianStats, TheHistoryListedAndTheStatisticsRebuiltInsideTheDatabaseAreThoseOfEveryParsedRun)
{
    testing::TempFolder folder;
    // Rows as an older build or an import may have left them; each must count as the parsed record counts.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"r01", R"({"id":"r01","timestamp":1760000000123,"completed":true,"totalTokensUsed":900,"totalTokensSaved":300,"efficiencyPercent":37.234567890123456789,"chunks":[{"id":1},{"id":2}]})"},
        {"r02", R"({"id":"r02","timestamp":"1760000000999","completed":"false","totalTokensUsed":"5","chunks":{"id":1}})"},
        {"r03", R"({"id":"r03","completed":0,"totalTokensSaved":-4.5,"efficiencyPercent":12,"chunks":[]})"},
        {"r04", R"({"id":"r04","timestamp":null,"completed":{},"efficiencyPercent":null,"chunks":null})"},
        {"r05", R"({"id":"r05","timestamp":1760000000123,"completed":[],"efficiencyPercent":1e2,"chunks":[[],[],[]]})"},
        {"r06", R"(["not","an","object"])"},
        {"r07", R"("a text")"},
        {"r08", "not json at all"},
        {"r09", R"({"id":"r09","timestamp":5,"completed":"","totalTokensUsed":1.5e3,"chunks":[1]})"},
        {"r10", R"({"id":"r10","timestamp":1760000000123,"completed":1,"efficiencyPercent":99.99999999999999})"},
    };
    {
        // Saving and deleting one run leaves the history table in place but empty, ready for the
        // raw inserts. The block then closes this service before the file is written to directly.
        StorageService storage(folder.path());
        ASSERT_TRUE(storage.saveMarkovianRun(Json{{"id", "seed"}}).has_value());
        ASSERT_TRUE(storage.deleteMarkovianRun("seed").has_value());
    }
    testing::RawDatabase raw(folder.file());
    for (const auto& [key, text] : rows) {
        std::string quoted;
        // A single quote inside an SQL text literal is written as two.
        for (char c : text)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        raw.exec("INSERT INTO markovian_history (k, v) VALUES ('" + key + "', '" + quoted + "')");
    }
    StorageService storage(folder.path());
    const std::vector<Json> parsed = storage.getMarkovianRuns().value();
    // r06 and r07 are valid JSON though not objects, so they stay in the list; only r08 does not
    // parse, which leaves nine of ten.
    ASSERT_EQ(parsed.size(), rows.size() - 1) << "only the damaged row is left out";

    // The listing another connection reads, as the pool reads it.
    StoreReader reader(storage.databasePath());
    const std::vector<Json> listed = reader.newestFirst(Store::MarkovianHistory).value();
    ASSERT_EQ(listed.size(), parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i)
        EXPECT_EQ(listed[i].dump(), parsed[i].dump()) << "at " << i;
    // Equal times keep the store's order.
    EXPECT_EQ(listed[0].at("id"), "r01");
    // r01, r05 and r10 share one timestamp. r02 holds a larger number, but as text, and so does
    // not come ahead of them.
    EXPECT_EQ(listed[1].at("id"), "r05");
    EXPECT_EQ(listed[2].at("id"), "r10");

    // A delete rebuilds the statistics from the figures the database reads out of each record.
    ASSERT_TRUE(storage.saveMarkovianRun(Json{{"id", "gone"}}).has_value());
    // The run comes and goes only to set off a rebuild; the stored rows are the same as before, so
    // the totals must match those of the parsed list.
    ASSERT_TRUE(storage.deleteMarkovianRun("gone").has_value());
    const auto expected = statsFromRuns(parsed);
    ASSERT_TRUE(expected);
    EXPECT_EQ(storage.getCumulativeStats().toJson().dump(), expected->toJson().dump());

    // The same from the figures another connection reads, leaving the deleted run out.
    ASSERT_TRUE(storage.saveMarkovianRun(Json{{"id", "gone"}, {"timestamp", 9}, {"totalTokensUsed", 5}}).has_value());
    // Noted before the figures are read: a revision taken afterwards could already cover a save
    // that the figures lack.
    const uint64_t readAt = storage.revision(Store::MarkovianHistory);
    // The run about to be deleted is left out by its id, so the count matches the list parsed
    // before it was saved.
    const std::vector<RunFigures> rest = reader.markovianFigures("gone").value();
    ASSERT_EQ(rest.size(), parsed.size());
    EXPECT_TRUE(storage.deleteMarkovianRunOver("gone", rest, readAt).value());
    EXPECT_FALSE(storage.getMarkovianRun("gone").value());
    EXPECT_EQ(storage.getCumulativeStats().toJson().dump(), expected->toJson().dump());
}

} // namespace
} // namespace zornes::storage
