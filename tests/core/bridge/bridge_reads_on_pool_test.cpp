// The bridge's reads decode on their pool: each answers after the pool's
// work, while the core thread answers other calls meanwhile, and the
// artifact summaries keep the runs read last and drop only what a write
// changed.
#include "bridge_method_harness.hpp"
#include "core/bridge/methods/artifact_summary_index.hpp"
#include "index_reader.hpp"
#include "../foundation/storage/storage_test_support.hpp"

#include "fakes/fake_provider.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace zornes::bridge {
namespace {

using namespace std::chrono_literals;
using storage::StorageService;
using storage::testing::TempFolder;
using testing::BridgeMethodHarness;
using testing::IndexReader;

Json storedArtifact(const std::string& id, const std::string& runId, const std::string& content)
{
    return Json{{"id", id}, {"name", "Artifact " + id}, {"type", "md"}, {"content", content},
                {"metadata", {{"runId", runId}, {"fitness", {{"status", "pass"}}}}}};
}

std::string runName(int i)
{
    return "r" + std::to_string(i);
}

TEST(ArtifactSummaryIndex, KeepsTheRunsReadLastAndEvictsTheOneReadLongestAgo)
{
    TempFolder folder;
    StorageService storage(folder.path());
    const int runs = static_cast<int>(ArtifactSummaryIndex::KEPT_RUNS) + 1;
    for (int i = 0; i < runs; ++i)
        ASSERT_TRUE(storage.saveArtifact(storedArtifact("a" + std::to_string(i), runName(i), "text")).has_value());
    ArtifactSummaryIndex index(storage);
    IndexReader reader;
    for (int i = 0; i + 1 < runs; ++i)
        reader.ofRun(index, runName(i));
    // r0 was read again last, so r1 is the one read longest ago when r32 comes in.
    reader.ofRun(index, "r0");
    reader.ofRun(index, runName(runs - 1));
    EXPECT_TRUE(index.keeps("r0"));
    EXPECT_FALSE(index.keeps("r1"));
    for (int i = 2; i < runs; ++i)
        EXPECT_TRUE(index.keeps(runName(i))) << runName(i);
}

TEST(ArtifactSummaryIndex, AWriteDropsOnlyTheRunsItChanged)
{
    TempFolder folder;
    StorageService storage(folder.path());
    for (const char* run : {"r1", "r2", "r3"})
        ASSERT_TRUE(storage.saveArtifact(storedArtifact(std::string("a-") + run, run, "text")).has_value());
    ArtifactSummaryIndex index(storage);
    IndexReader reader;
    for (const char* run : {"r1", "r2", "r3"})
        reader.ofRun(index, run);

    // A save refused as stale changes nothing: every run stays kept.
    Json stale = *storage.getArtifact(Json("a-r2")).value();
    ASSERT_TRUE(storage.saveArtifact(storage::testing::overStored(stale, storedArtifact("a-r2", "r2", "newer"))).has_value());
    EXPECT_FALSE(storage.saveArtifact(storedArtifact("a-r2", "r2", "older")).has_value());
    EXPECT_EQ(reader.ofRun(index, "r2")->front().chars, 5);
    EXPECT_TRUE(index.keeps("r1"));
    EXPECT_TRUE(index.keeps("r3"));

    // A run's deletion drops that run alone.
    ASSERT_TRUE(storage.deleteRun(Json("r1")).has_value());
    EXPECT_FALSE(index.keeps("r1"));
    EXPECT_TRUE(index.keeps("r2"));
    EXPECT_TRUE(index.keeps("r3"));
    EXPECT_TRUE(reader.ofRun(index, "r1")->empty());

    // An import may change any run: every kept run is read again.
    ASSERT_TRUE(storage.importAll(Json{{"artifacts", Json::array({storedArtifact("a-r9", "r3", "imported")})}}).has_value());
    EXPECT_FALSE(index.keeps("r2"));
    EXPECT_EQ(reader.ofRun(index, "r3")->size(), 2u);
}

/// Holds every thread of a pool until `open`, so that work handed to it meanwhile is still under way.
class PoolGate {
public:
    PoolGate(core::CoreRuntime& core, core::WorkerPool& pool, int threads) : m_opened(m_gate.get_future().share())
    {
        for (int i = 0; i < threads; ++i)
            core.post([&core, &pool, this] {
                boost::asio::co_spawn(core.executor(), pool.run([this] { return hold(); }), boost::asio::detached);
            });
        for (int i = 0; i < 2000 && m_held.load() < threads; ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(m_held.load(), threads);
    }
    ~PoolGate() { open(); }

    void open()
    {
        if (!m_open.exchange(true))
            m_gate.set_value();
    }

private:
    bool hold()
    {
        ++m_held;
        m_opened.wait();
        return true;
    }

    std::promise<void> m_gate;
    std::shared_future<void> m_opened;
    std::atomic<int> m_held{0};
    std::atomic<bool> m_open{false};
};

TEST(BridgeReads, EachReadAnswersAfterItsPoolWorkWhileTheCoreAnswersOtherCalls)
{
    fakes::FakeProvider fake;
    BridgeMethodHarness bridge(fake, "reads-on-pool");
    Json artifacts = Json::array();
    for (int i = 0; i < 40; ++i)
        artifacts.push_back(storedArtifact("art-" + std::to_string(100 + i), "run-big", std::string(4000 + i, 'x')));
    Json run{{"id", "run-big"}, {"name", "Big"}, {"prompt", "A large stored run"}, {"status", "complete"},
             {"workflowMode", "create"}, {"createdAt", 1000}, {"updatedAt", 1000}, {"tasks", Json::array()}};
    bridge.core().onCore([&](CoreServices& services) {
        ASSERT_TRUE(coreStorage(services).importAll(Json{{"runs", Json::array({run})}, {"artifacts", artifacts}})
                        .has_value());
    });

    struct Read {
        std::string method;
        Json params;
    };
    const std::vector<Read> reads = {
        {"run.list", Json::object()},
        {"run.get", Json{{"runId", "run-big"}}},
        {"run.report", Json{{"runId", "run-big"}}},
        {"run.artifacts", Json{{"runId", "run-big"}, {"includeContent", true}, {"limit", 1000}}},
        {"artifact.get", Json{{"artifactId", "art-120"}, {"offset", 100}, {"maxChars", 1000}}},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.method);
        PoolGate gate(bridge.core().core(), bridge.readers(), 2);
        // The same read twice: the second comes while the first decodes.
        std::array<std::promise<Result<Json>>, 2> answered;
        std::array<std::future<Result<Json>>, 2> answers = {answered[0].get_future(), answered[1].get_future()};
        for (auto& promise : answered)
            bridge.core().core().invoke("test.bridge", Json{{"method", read.method}, {"params", read.params}},
                                        [&promise](Result<Json> result) { promise.set_value(std::move(result)); });
        // The reads wait for the pool; cheap calls of the core answer meanwhile.
        EXPECT_EQ(bridge.dispatch("app.info").value("ok", false), true);
        EXPECT_EQ(bridge.dispatch("schedule.list").value("ok", false), true);
        for (auto& answer : answers)
            EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
        gate.open();
        for (auto& answer : answers) {
            ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
            Result<Json> reply = answer.get();
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(reply->value("ok", false), true) << reply->dump();
            // Read again with the pool free, the answer is the same.
            EXPECT_EQ(*reply, bridge.dispatch(read.method, read.params));
        }
    }
}

} // namespace
} // namespace zornes::bridge
