/*
 * Checks the chunking settings kept in a key-value store, the savings projected from them, and the
 * savings worked out from finished runs. The settings tests write raw or partial JSON and read it
 * back through getMarkovianConfig, which must return a usable value for bad input too. The economy
 * tests feed small run records whose sums can be checked by hand.
 */
#include "core/chunked/markovian_config.hpp"
#include "core/chunked/markovian_economy.hpp"
#include "core/foundation/memory_key_value_store.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zornes::chunked {
namespace {

TEST(MarkovianConfig, StoredValuesAreClampedNotRounded)
{
    struct Case {
        std::string stored;
        MarkovianConfig expected;
    };
    // A value nested past the parser's limit makes the whole record unreadable, not just its field.
    const std::string deep = R"({"chunkSize":2000,"pad":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    // Out-of-range numbers move to the nearest bound: 500 becomes 1000, 99999 becomes 32768 and -5
    // becomes 0, while 1500.5 keeps its fraction. Absent fields and fields of the wrong type take
    // their defaults.
    const Case cases[] = {
        {R"({"chunkSize":500})", {1000, 12, 256, 128}},
        {R"({"chunkSize":1500.5,"maxChunks":0,"carryoverTokens":99999,"overlapTokens":-5})", {1500.5, 1, 32768, 0}},
        {R"({"chunkSize":"big","maxChunks":null})", {}},
        {"not json", {}},
        {"[1,2]", {}},
        {deep, {}},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters because the nested record is over 200,000 long.
        SCOPED_TRACE(c.stored.substr(0, 80));
        MemoryKeyValueStore kv;
        kv.set(MARKOVIAN_CONFIG_KEY, c.stored);
        EXPECT_EQ(getMarkovianConfig(&kv), c.expected);
    }
    EXPECT_EQ(getMarkovianConfig(nullptr), MarkovianConfig{});
}

TEST(MarkovianConfig, SetOverlaysOneFieldAndWritesBack)
{
    MemoryKeyValueStore kv;
    setMarkovianConfig(&kv, Json{{"carryoverTokens", 512}});
    MarkovianConfig stored = setMarkovianConfig(&kv, Json{{"maxChunks", 40}});
    // 40 is clamped to 32, and 512 survives from the earlier call. The other two fields are
    // defaults.
    EXPECT_EQ(stored, (MarkovianConfig{8000, 32, 512, 128}));
    EXPECT_EQ(getMarkovianConfig(&kv), stored);
    // Resetting writes the defaults through the same call.
    EXPECT_EQ(setMarkovianConfig(&kv, MarkovianConfig{}.toJson()), MarkovianConfig{});
    EXPECT_EQ(Json::parse(*kv.get(MARKOVIAN_CONFIG_KEY)), MarkovianConfig{}.toJson());
}

TEST(MarkovianConfig, Projection)
{
    auto points = projectMarkovianSavings(MarkovianConfig{}, 10);
    ASSERT_EQ(points.size(), 10u);
    EXPECT_EQ(points[2].step, 3);
    // At step 3 the standard cost resends all earlier chunks: 8000 + 16000 + 24000 = 48000. The
    // markovian cost is 3 × (8000 + 256) = 24768.
    EXPECT_EQ(points[2].standard, 48000);
    EXPECT_EQ(points[2].markovian, 24768);
}

// The totals stay fixed whatever chunks are given, so a result that differs from them must come
// from the chunks.
Json runWithChunks(const std::vector<int>& tokens)
{
    Json chunks = Json::array();
    for (std::size_t i = 0; i < tokens.size(); ++i)
        chunks.push_back(Json{{"id", i + 1}, {"tokens", tokens[i]}});
    return Json{{"chunks", chunks}, {"totalTokensUsed", 3000}, {"totalTokensSaved", 2232}};
}

TEST(MarkovianEconomy, LeavesTheCarryOverOut)
{
    MarkovianEconomy three = markovianEconomy(runWithChunks({1000, 1000, 1000}));
    EXPECT_EQ(three.steps, 3);
    EXPECT_EQ(three.used, 3000);
    // 1000 + 2000 + 3000 = 6000, less the 3000 used, saves 3000 or 50%. The record's own 2232 is
    // not used.
    EXPECT_EQ(three.standard, 6000);
    EXPECT_EQ(three.saved, 3000);
    EXPECT_EQ(three.savingsPct, 50);
    EXPECT_FALSE(three.singlePass);

    MarkovianEconomy one = markovianEconomy(runWithChunks({700}));
    EXPECT_TRUE(one.singlePass);
    EXPECT_EQ(one.saved, 0);

    // No chunks but totals: the totals stand in.
    MarkovianEconomy totalsOnly = markovianEconomy(Json{{"totalTokensUsed", 100}, {"totalTokensSaved", 300}});
    EXPECT_EQ(totalsOnly.used, 100);
    EXPECT_EQ(totalsOnly.standard, 400);
    // 300 saved out of 100 + 300 is 75%.
    EXPECT_EQ(totalsOnly.savingsPct, 75);

    EXPECT_FALSE(markovianEconomyTotals({}));
    auto totals = markovianEconomyTotals({three, one});
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->runCount, 2);
    EXPECT_EQ(totals->chunkedCount, 1);
    EXPECT_EQ(totals->totalSteps, 4);
    EXPECT_EQ(totals->totalUsed, 3700);
    EXPECT_EQ(totals->totalStandard, 6700);
    // The percentage comes from the sums, not from averaging the runs: 3000 / 6700 is 44.8,
    // rounded to 45.
    EXPECT_EQ(totals->savingsPct, 45);
}

TEST(MarkovianEconomy, RunIdsOfArtifactsAreDistinct)
{
    Json artifacts = Json::array({Json{{"metadata", {{"markovianRunId", "markov-a"}}}}, Json{{"metadata", {{"markovianRunId", ""}}}},
                                  Json{{"metadata", {{"markovianRunId", "markov-a"}}}}, Json{{"id", "x"}},
                                  Json{{"metadata", {{"markovianRunId", "markov-b"}}}}});
    // Empty and absent ids are skipped, and a repeated id keeps its first place.
    EXPECT_EQ(markovianRunIdsOf(artifacts), (std::vector<std::string>{"markov-a", "markov-b"}));
}

} // namespace
} // namespace zornes::chunked
