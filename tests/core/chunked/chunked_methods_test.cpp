/*
 * Drives the chunked engine's methods by name through a registry, over a real storage in a
 * temporary folder. The harness wires storage, key-value store, engine host and event bus
 * together, and calls run as coroutines on its own io_context until they end. The tests change
 * state through a method or directly on the host, then read it back through methods, stores or
 * recorded events to see that the sides agree.
 */
#include "chunked_testing.hpp"

#include "core/chunked/chunked_methods.hpp"
#include "core/foundation/event_bus.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/foundation/storage/sqlite_key_value_store.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/storage/storage_test_support.hpp"

#include <gtest/gtest.h>

namespace zornes::chunked {
namespace {

// The member order matters: the host is built from the io_context, clock, key-value store and
// storage, so these come before it and are destroyed after it.
struct MethodsHarness {
    storage::testing::TempFolder folder;
    boost::asio::io_context io;
    testing::FixedClock clock;
    storage::StorageService storage{folder.path()};
    storage::SqliteKeyValueStore kv{storage.database()};
    ChunkedEngineHost host{io.get_executor(), clock.sources(), kv, &storage};
    core::MethodRegistry methods;
    core::EventBus events;
    std::vector<Json> progressEvents;

    MethodsHarness()
    {
        events.subscribe(PROGRESS_EVENT, [this](const std::string&, const Json& data) { progressEvents.push_back(data); });
        installChunkedMethods(methods, events, host, &storage);
    }

    Json call(const std::string& name, Json params = Json::object())
    {
        Result<Json> result = testing::runToEnd(io, methods.call(name, std::move(params)));
        // A failed call is reported here with its message and then yields a null Json, so the test
        // goes on.
        EXPECT_FALSE(result.has_error()) << name << ": " << (result.has_error() ? result.error().message : "");
        return result.has_error() ? Json() : *result;
    }
};

TEST(ChunkedMethods, SettingsSurviveAndFeedTheProjection)
{
    MethodsHarness h;
    Json stored = h.call("chunked.config.set", Json{{"partial", {{"chunkSize", 500}, {"maxChunks", 40}}}});
    // The out-of-range values are clamped, not refused: 500 is raised to 1000 and 40 lowered to
    // 32.
    EXPECT_EQ(stored, (MarkovianConfig{1000, 32, 256, 128}.toJson()));
    EXPECT_EQ(h.call("chunked.config.get"), stored);
    Json points = h.call("chunked.project", Json{{"steps", 2}});
    // The standard figure rereads all earlier steps, 1000 + 2000 = 3000 at step 2. The other adds
    // 1000 + 256 a step, giving 2512.
    EXPECT_EQ(points, Json::parse(R"([{"step":1,"standard":1000.0,"markovian":1256.0},{"step":2,"standard":3000.0,"markovian":2512.0}])"));
}

TEST(ChunkedMethods, RunEconomyTotalsReadTheStoredRuns)
{
    MethodsHarness h;
    MarkovianRun run;
    run.id = "markov-x";
    run.timestamp = 5;
    run.chunks = {{1, 1000, "", "a"}, {2, 1000, "s", "b"}};
    h.host.saveRun(run, "task-1");
    // The second artifact names a run that was never saved; it is skipped, so runCount stays 1.
    Json artifacts = Json::array({Json{{"metadata", {{"markovianRunId", "markov-x"}}}},
                                  Json{{"metadata", {{"markovianRunId", "markov-missing"}}}}});
    Json totals = h.call("chunked.runEconomyTotals", Json{{"artifacts", artifacts}});
    EXPECT_EQ(totals["runCount"], 1);
    EXPECT_EQ(totals["totalStandard"], 3000);
    // 1000 of 3000 tokens saved is 33.3 percent, given as 33.
    EXPECT_EQ(totals["savingsPct"], 33);
    EXPECT_EQ(h.call("chunked.runEconomyTotals", Json{{"artifacts", Json::array()}}), Json(nullptr));
    EXPECT_EQ(storage::parseCumulativeStats(h.kv.get(storage::MARKOVIAN_STATS_KEY)).totalRuns, 1);
    // The run's own prompt is empty, so only the task prefix added on saving remains.
    EXPECT_EQ(h.storage.getMarkovianRun(Json("markov-x"))->value()["prompt"], "[task task-1] ");
}

TEST(ChunkedMethods, ProgressIsPushedAsAnEvent)
{
    MethodsHarness h;
    h.host.progress().begin("markov-1", "ARCHITECT", "m", 4);
    ASSERT_FALSE(h.progressEvents.empty());
    EXPECT_EQ(h.progressEvents.back()["phase"], "initializing");
    EXPECT_EQ(h.progressEvents.back()["runId"], "markov-1");
    EXPECT_EQ(h.call("chunked.progress.get")["maxChunks"], 4);

    // Long texts travel cut, with the whole preview's estimate.
    const std::string longText(5000, 'p');
    h.host.progress().startChunk("markov-1", 1, 0);
    h.host.progress().finishChunk("markov-1", MarkovianChunk{1, 1250, "", longText}, 1250, 0);
    h.host.progress().streamPreview("markov-1", "head" + longText + "tail", 1250, 0);
    Json state = h.call("chunked.progress.get");
    EXPECT_EQ(state["completedChunks"][0]["content"].get<std::string>().size(), 2000u);
    // The preview keeps its end, the last 1996 letters plus "tail". Its estimate covers all 5008
    // characters: 5008 / 4 = 1252.
    EXPECT_EQ(state["activeChunkPreview"].get<std::string>().size(), 2000u);
    EXPECT_TRUE(state["activeChunkPreview"].get<std::string>().ends_with("ptail"));
    EXPECT_EQ(state["activeChunkPreviewTokens"], 1252);
    // The cut applies to the method's answer; the host's own state keeps the full text.
    EXPECT_EQ(h.host.progress().getState().completedChunks[0].content.size(), 5000u);
}

} // namespace
} // namespace zornes::chunked
