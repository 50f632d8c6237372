/*
 * Checks a settings store that keeps its record as JSON under one key of a key-value store. Reads
 * repair what they find: numbers are clamped, unusable values become defaults. Patches go through
 * the same ranges, are written back as a whole record and are announced to listeners. The store
 * caches what it read until the storage is written, which is tested by counting reads. The last
 * test covers the worker count derived from the settings.
 */
#include "core/engine/zorne_settings.hpp"

#include "core/foundation/memory_key_value_store.hpp"
#include "fakes/counting_key_value_store.hpp"

#include <gtest/gtest.h>

namespace zornes::engine {
namespace {

TEST(ZorneSettings, ReadsClampAndFallBackToDefaults)
{
    struct Case {
        const char* stored;
        const char* field;
        Json expected;
    };
    // Reading is lenient: the string "8" counts as 8, 7.5 rounds to 8 and 12.3456 to 12.35. A
    // boolean field takes a real boolean, so 0 leaves fitnessEnabled at its default true. Text
    // that does not parse, or a record that is an array, gives defaults throughout.
    const std::vector<Case> cases = {
        {R"({"mergeGroupSize":3})", "mergeGroupSize", 6},
        {R"({"mergeGroupSize":12})", "mergeGroupSize", 10},
        {R"({"mergeGroupSize":"8"})", "mergeGroupSize", 8},
        {R"({"mergeGroupSize":7.5})", "mergeGroupSize", 8},
        {R"({"runBudgetUsd":12.3456})", "runBudgetUsd", 12.35},
        {R"({"runBudgetUsd":-5})", "runBudgetUsd", 0.0},
        {R"({"fitnessEnabled":0})", "fitnessEnabled", true},
        {R"({"fitnessEnabled":false})", "fitnessEnabled", false},
        {R"({"concurrencyMax":1000})", "concurrencyMax", 64},
        {"not json", "concurrencyMax", 6},
        {R"([1,2])", "variantMax", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        MemoryKeyValueStore kv;
        kv.set(std::string(ZORNE_SETTINGS_KEY), c.stored);
        ZorneSettingsStore store(kv);
        EXPECT_EQ(toJson(store.snapshot())[c.field], c.expected);
    }
}

TEST(ZorneSettings, StorageIsReadAgainOnlyAfterAWrite)
{
    fakes::CountingKeyValueStore kv;
    ZorneSettingsStore store(kv);
    EXPECT_EQ(store.snapshot().variantMax, 300);
    // The baseline is taken after the first load, so the test does not depend on how many reads
    // that load needs.
    const int reads = kv.reads;
    EXPECT_EQ(store.snapshot().variantMax, 300);
    EXPECT_EQ(kv.reads, reads) << "read again without a write";

    // Written by another owner of the same storage, by the store itself, and removed.
    kv.set(std::string(ZORNE_SETTINGS_KEY), R"({"variantMax":12})");
    EXPECT_EQ(store.snapshot().variantMax, 12);
    ASSERT_TRUE(store.patch(Json{{"variantMax", 40}}).has_value());
    EXPECT_EQ(store.snapshot().variantMax, 40);
    kv.remove(std::string(ZORNE_SETTINGS_KEY));
    EXPECT_EQ(store.snapshot().variantMax, 300);
    // A write to another key is read again, and gives the same settings.
    kv.set("app-theme", "dark");
    EXPECT_EQ(store.snapshot().variantMax, 300);
    // Four writes cost four reads: the outside set, the patch, the removal and the write to
    // another key. Any further snapshot must come from the cache.
    EXPECT_EQ(kv.reads, reads + 4);
}

TEST(ZorneSettings, PatchClampsKeepsInvalidAndWritesWholeRecordInOrder)
{
    MemoryKeyValueStore kv;
    ZorneSettingsStore store(kv);
    int notified = 0;
    auto unsubscribe = store.subscribe([&] { ++notified; });
    // A listener that throws must neither make patch fail nor keep the counting listener from
    // being called.
    store.subscribe([] { throw std::runtime_error("listener broke"); });

    ASSERT_TRUE(store.patch(Json{{"concurrencyMax", 12}, {"maxTaskRetries", 99}, {"bracketMergeEnabled", false}}));
    // Patching is stricter than reading: the string "3" is refused and maxTaskRetries stays at 10,
    // the clamped 99. Null and "no" also leave their fields as they were, yet the patch succeeds
    // and notifies.
    ASSERT_TRUE(store.patch(Json{{"concurrencyMax", nullptr}, {"maxTaskRetries", "3"}, {"fitnessEnabled", "no"}}));
    auto settings = store.snapshot();
    EXPECT_EQ(settings.concurrencyMax, 12);
    EXPECT_EQ(settings.maxTaskRetries, 10);
    EXPECT_FALSE(settings.bracketMergeEnabled);
    EXPECT_TRUE(settings.fitnessEnabled);
    EXPECT_EQ(notified, 2);

    Json stored = Json::parse(*kv.get(std::string(ZORNE_SETTINGS_KEY)));
    // Three fields were patched, but the whole record is stored. A new setting changes this count,
    // and one added at either end changes the key checks below.
    ASSERT_EQ(stored.size(), 29u);
    EXPECT_EQ(stored.begin().key(), "variantMax");
    EXPECT_EQ((--stored.end()).key(), "kestrivelJudgeFusionEnabled");

    ASSERT_TRUE(store.reset());
    EXPECT_EQ(store.snapshot(), ZorneSettings{});
    EXPECT_EQ(notified, 3);
    unsubscribe();
}

TEST(ZorneSettings, AFailedWriteIsReportedAndListenersStillHear)
{
    MemoryKeyValueStore kv;
    ZorneSettingsStore store(kv);
    int notified = 0;
    store.subscribe([&] { ++notified; });
    kv.failWrites(true);
    auto result = store.patch(Json{{"variantMax", 10}});
    ASSERT_TRUE(result.has_error());
    EXPECT_EQ(result.error().code, "storage_failed");
    EXPECT_EQ(notified, 1);
    // The refused value is not kept in memory either: the snapshot still shows the default,
    // although the listener was called.
    EXPECT_EQ(store.snapshot().variantMax, 300);
}

TEST(ZorneSettings, EveryNumberIsHeldWithinItsRange)
{
    // The limits are doubles so that whole-number fields and runBudgetUsd go through the same
    // comparison.
    struct Bound {
        const char* field;
        double min;
        double max;
    };
    const Bound bounds[] = {
        {"variantMax", 1, 500},         {"concurrencyMax", 1, 64},      {"maxTaskRetries", 0, 10},
        {"maxGenerations", 0, 8},       {"generationSize", 1, 50},      {"eliteK", 1, 10},
        {"mergeGroupSize", 6, 10},      {"mergeMaxDepth", 1, 12},       {"forageMaxPages", 4, 48},
        {"forageVariantSourceBudget", 1, 6}, {"forageFetchConcurrency", 1, 8}, {"forageTimeoutMs", 3000, 60000},
        {"providerRpmCap", 0, 1000},    {"researchMaxFollowUpPages", 0, 24}, {"runTimeCapMinutes", 0, 1440},
        {"runBudgetUsd", 0, 500},
    };
    MemoryKeyValueStore kv;
    ZorneSettingsStore store(kv);
    for (const auto& bound : bounds) {
        SCOPED_TRACE(bound.field);
        // patch returns the resulting settings, so the clamp shows without another read. Both
        // values lie far outside every range in the table; the snapshot below must agree with the
        // second one.
        EXPECT_EQ(toJson(*store.patch(Json{{bound.field, -1e9}}))[bound.field].get<double>(), bound.min);
        EXPECT_EQ(toJson(*store.patch(Json{{bound.field, 1e9}}))[bound.field].get<double>(), bound.max);
        EXPECT_EQ(toJson(store.snapshot())[bound.field].get<double>(), bound.max);
    }
}

TEST(ZorneSettings, WorkerCountFor)
{
    struct Case {
        int64_t tasks;
        int64_t concurrency;
        int64_t workers;
    };
    // The count can stay below both the tasks and the cap: 8 tasks with a cap of 6 get 4 workers,
    // 300 with a cap of 64 get 30. 2000 tasks reach the cap of 64, and zero tasks still give one
    // worker.
    for (const auto& c : std::vector<Case>{{3, 6, 3}, {8, 6, 4}, {100, 6, 6}, {300, 64, 30}, {0, 6, 1}, {50, 1, 1}, {2000, 64, 64}}) {
        ZorneSettings settings;
        settings.concurrencyMax = c.concurrency;
        EXPECT_EQ(workerCountFor(c.tasks, settings), c.workers) << c.tasks << " tasks";
    }
}

} // namespace
} // namespace zornes::engine
