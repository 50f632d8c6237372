// Retrieval latency over 10,000 memories with term vectors only (no sentence
// embeddings): `rankMemories` over records in hand; `composeAndRetrieve` as a
// send waits for it (the store's records in memory, ranking, the context),
// with the access counting it leaves behind run outside the timing; and that
// access counting alone (one transaction for the picks).

#include "core/foundation/logger.hpp"
#include "core/foundation/memory_key_value_store.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/memory/memory_enrichment.hpp"
#include "core/memory/memory_service.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <unistd.h>

namespace zornes::memory {
namespace {

// A fixed time in milliseconds, so the memories' timestamps are the same in every run.
constexpr int64_t NOW = 1'760'000'000'000;
constexpr std::size_t STORE_SIZE = 10'000;

const char* const WORDS[] = {"react", "docker", "deploy", "meeting", "sprint", "python", "tabs", "review", "budget",
                             "invoice", "kubernetes", "tailwind", "standup", "roadmap", "prefer", "dashboard",
                             "report", "customer", "release", "testing", "database", "friday", "staging", "latency"};

std::vector<MemoryRecord> makeMemories()
{
    std::vector<MemoryRecord> memories;
    uint32_t seed = 7;
    // The fixed seed and the wrap-around of unsigned arithmetic give the same sequence each time.
    // The first value is 3,429,651,764, which modulo 24 words is 20, so the first memory starts
    // with "database".
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (std::size_t i = 0; i < STORE_SIZE; ++i) {
        MemoryRecord record;
        record.id = "mem-" + std::to_string(i);
        for (int w = 0; w < 12; ++w)
            record.content += std::string(w ? " " : "") + WORDS[next() % std::size(WORDS)];
        record.content += " Project" + std::to_string(i % 50);
        record.layer = i % 3 == 0 ? LAYER_LONG_TERM : i % 3 == 1 ? LAYER_WORKING : LAYER_SHORT_TERM;
        // Ages are whole days from 0 to 89; 86,400,000 is one day in milliseconds.
        record.timestamp = record.lastAccessed = NOW - static_cast<int64_t>(next() % 90) * 86'400'000;
        memories.push_back(enrich(std::move(record)));
    }
    return memories;
}

// Shares words such as "react", "docker" and "deploy" with WORDS, so the generated memories have
// terms to match.
const std::string QUERY = "Build the release dashboard in react with tailwind and deploy it with docker on Friday";

void BM_RankTenThousand(benchmark::State& state)
{
    const std::vector<MemoryRecord> memories = makeMemories();
    for (auto _ : state) {
        auto ranked = rankMemories(memories, QUERY, {}, std::nullopt, NOW);
        benchmark::DoNotOptimize(ranked);
    }
}
BENCHMARK(BM_RankTenThousand)->Unit(benchmark::kMillisecond);

/// A store of 10,000 memories in a fresh database folder, removed afterwards.
class BenchStore {
public:
    // The process id keeps concurrent processes apart, but two BenchStores in one process would
    // share the folder, so only one may live at a time. The storage and service are optionals
    // because the folder must exist before they are built.
    BenchStore() : m_dir(std::filesystem::temp_directory_path() / ("memory-bench-" + std::to_string(::getpid())))
    {
        log::setSink([](const log::LogLine&) {});
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_storage.emplace(m_dir);
        Json list = Json::array();
        for (const auto& memory : makeMemories())
            list.push_back(toJson(memory));
        (void)m_storage->importAll(Json{{"memories", list}});
        m_service.emplace(*m_storage, m_kv, Sources::system(), m_io.get_executor());
    }
    ~BenchStore()
    {
        // Torn down in reverse order of construction: the service uses the storage, and the
        // storage must be closed before its folder is deleted.
        m_service.reset();
        m_storage.reset();
        std::filesystem::remove_all(m_dir);
    }

    /// Runs the context until the retrieval answers; what it left behind stays queued.
    RetrievalResult retrieve()
    {
        auto future = boost::asio::co_spawn(m_io, m_service->composeAndRetrieve(QUERY), boost::asio::use_future);
        // A context that has run out of work stays stopped, as after drain(). Without the restart,
        // run_one() would return at once and the loop below would spin forever.
        m_io.restart();
        // Running one handler at a time lets the loop stop as soon as the answer is ready; run()
        // would also carry out the work queued behind it.
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            m_io.run_one();
        // Rethrows whatever the retrieval threw.
        return future.get();
    }
    void drain()
    {
        m_io.restart();
        m_io.run();
    }
    HmemService& service() { return *m_service; }

private:
    std::filesystem::path m_dir;
    boost::asio::io_context m_io;
    MemoryKeyValueStore m_kv;
    std::optional<storage::StorageService> m_storage;
    std::optional<HmemService> m_service;
};

void BM_RetrieveFromTheStore(benchmark::State& state)
{
    BenchStore store;
    // Clears anything queued during construction, so the first timed retrieval does not pay for
    // it.
    store.drain();
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.retrieve());
        state.PauseTiming();
        // Without this, the next retrieve() would run the previous one's leftover work inside its
        // timing.
        store.drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RetrieveFromTheStore)->Unit(benchmark::kMillisecond);

void BM_CountTheAccessesOfFivePicks(benchmark::State& state)
{
    BenchStore store;
    // Ids run from mem-0 to mem-9999, so the last pick exists only while STORE_SIZE is at least
    // 10,000.
    const std::vector<std::string> picks{"mem-1", "mem-10", "mem-100", "mem-1000", "mem-9999"};
    for (auto _ : state)
        store.service().store().touchAll(picks);
}
BENCHMARK(BM_CountTheAccessesOfFivePicks)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zornes::memory

BENCHMARK_MAIN();
