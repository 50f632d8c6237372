// The bridge's reads decode on their pool: each answers after the pool's
// work, while the core thread answers other calls meanwhile, and the
// artifact summaries keep the runs read last and drop only what a write
// changed; a large artifact is paged from what is stored.
#include "bridge_method_harness.hpp"
#include "core/foundation/js/utf16_text.hpp"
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
#include <filesystem>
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

TEST(BridgeReads, TheRunAndTheArtifactsToldChangedAreReadFromTheFileWhenThePoolTakesThemUp)
{
    fakes::FakeProvider fake;
    BridgeMethodHarness bridge(fake, "reads-from-file");
    std::filesystem::path database;
    Json run{{"id", "run-f"}, {"name", "Before"}, {"prompt", "p"}, {"status", "complete"}, {"createdAt", 1000},
             {"updatedAt", 1000}, {"tasks", Json::array()}};
    bridge.core().onCore([&](CoreServices& services) {
        StorageService& storage = coreStorage(services);
        database = storage.databasePath();
        ASSERT_TRUE(storage.saveRun(run).has_value());
        ASSERT_TRUE(storage.saveArtifact(storedArtifact("art-f", "run-f", "text")).has_value());
    });
    // The run's artifacts are kept; a save told afterwards is read at the next call.
    ASSERT_EQ(bridge.result("run.get", Json{{"runId", "run-f"}}).at("artifactCount"), 1);
    bridge.core().onCore([&](CoreServices& services) {
        StorageService& storage = coreStorage(services);
        Json newer = storage::testing::overStored(*storage.getArtifact(Json("art-f")).value(),
                                                  storedArtifact("art-f", "run-f", "newer text"));
        ASSERT_TRUE(storage.saveArtifact(newer).has_value());
    });

    PoolGate gate(bridge.core().core(), bridge.readers(), 2);
    std::promise<Result<Json>> answered;
    std::future<Result<Json>> answer = answered.get_future();
    bridge.core().core().invoke("test.bridge", Json{{"method", "run.get"}, {"params", {{"runId", "run-f"}}}},
                                [&answered](Result<Json> result) { answered.set_value(std::move(result)); });
    // The core has taken the call up and waits for the pool; what the file holds when the pool reads is the answer.
    EXPECT_EQ(bridge.dispatch("app.info").value("ok", false), true);
    storage::testing::RawDatabase raw(database);
    raw.exec(R"(UPDATE runs SET v = json_set(v, '$.name', 'After') WHERE k = 'run-f')");
    raw.exec(R"(UPDATE artifacts SET v = json_set(v, '$.name', 'Renamed') WHERE k = 'art-f')");
    gate.open();
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    Result<Json> reply = answer.get();
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->value("ok", false), true) << reply->dump();
    const Json& summary = reply->at("result");
    EXPECT_EQ(summary.at("name"), "After") << "the run was read on the core thread";
    ASSERT_EQ(summary.at("topArtifacts").size(), 1u);
    EXPECT_EQ(summary.at("topArtifacts")[0].at("name"), "Renamed") << "the saved artifact was read on the core thread";
    EXPECT_EQ(summary.at("topArtifacts")[0].at("chars"), 10);
}

TEST(BridgeReads, ALargeArtifactIsPagedWhileTheCoreAnswersAndEachWindowIsTheStoredText)
{
    fakes::FakeProvider fake;
    BridgeMethodHarness bridge(fake, "paged-artifact");
    // About 6 MB of one-unit characters (ASCII and two-byte ones), so windows put end to end give it back.
    std::string content;
    for (int line = 0; content.size() < (6u << 20); ++line)
        content += "line " + std::to_string(line) + " caf\xC3\xA9 " + std::string(static_cast<std::size_t>(line % 90), 'p') + "\n";
    const int64_t chars = js::jsLength(content);
    bridge.core().onCore([&](CoreServices& services) {
        ASSERT_TRUE(coreStorage(services).saveArtifact(storedArtifact("art-big", "run-paged", content)).has_value());
    });
    const int64_t window = 200'000;
    auto page = [&](int64_t offset) {
        return Json{{"artifactId", "art-big"}, {"offset", offset}, {"maxChars", window}};
    };

    // The first window decodes on the pool; the core answers meanwhile.
    {
        PoolGate gate(bridge.core().core(), bridge.readers(), 2);
        std::promise<Result<Json>> answered;
        std::future<Result<Json>> answer = answered.get_future();
        bridge.core().core().invoke("test.bridge", Json{{"method", "artifact.get"}, {"params", page(0)}},
                                    [&answered](Result<Json> result) { answered.set_value(std::move(result)); });
        EXPECT_EQ(bridge.dispatch("app.info").value("ok", false), true);
        EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
        gate.open();
        ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
        Result<Json> reply = answer.get();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->value("ok", false), true) << reply->dump().substr(0, 400);
    }

    // Every window, end to end, is the stored content.
    std::string joined;
    for (int64_t offset = 0; offset < chars; offset += window) {
        Json part = bridge.result("artifact.get", page(offset));
        ASSERT_EQ(part.at("totalChars"), chars);
        ASSERT_EQ(part.at("offset"), offset);
        ASSERT_EQ(part.at("chars"), chars);
        ASSERT_EQ(part.at("runId"), "run-paged");
        ASSERT_EQ(part.at("truncated"), offset + window < chars);
        joined += part.at("content").get<std::string>();
    }
    EXPECT_TRUE(joined == content) << joined.size() << " bytes against " << content.size();

    // A new version is what the next window is cut from.
    bridge.core().onCore([&](CoreServices& services) {
        StorageService& storage = coreStorage(services);
        Json newer = storage::testing::overStored(*storage.getArtifact(Json("art-big")).value(),
                                                  storedArtifact("art-big", "run-paged", "short \xF0\x9F\x98\x80 text"));
        ASSERT_TRUE(storage.saveArtifact(newer).has_value());
    });
    Json after = bridge.result("artifact.get", Json{{"artifactId", "art-big"}, {"offset", 6}, {"maxChars", 100}});
    EXPECT_EQ(after.at("content"), "\xF0\x9F\x98\x80 text");
    EXPECT_EQ(after.at("totalChars"), 13);
    EXPECT_EQ(after.at("truncated"), false);
}

} // namespace
} // namespace zornes::bridge
