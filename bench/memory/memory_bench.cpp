// Retrieval latency over 10,000 memories with term vectors only (no sentence
// embeddings): `rankMemories` over records in hand, and `composeAndRetrieve`,
// which reads and decodes the whole store from SQLite first, ranks, builds
// the context and counts an access on each pick.

#include "core/foundation/logger.hpp"
#include "core/foundation/memory_key_value_store.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/memory/memory_enrichment.hpp"
#include "core/memory/memory_service.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <unistd.h>

namespace zornes::memory {
namespace {

constexpr int64_t NOW = 1'760'000'000'000;
constexpr std::size_t STORE_SIZE = 10'000;

const char* const WORDS[] = {"react", "docker", "deploy", "meeting", "sprint", "python", "tabs", "review", "budget",
                             "invoice", "kubernetes", "tailwind", "standup", "roadmap", "prefer", "dashboard",
                             "report", "customer", "release", "testing", "database", "friday", "staging", "latency"};

std::vector<MemoryRecord> makeMemories()
{
    std::vector<MemoryRecord> memories;
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (std::size_t i = 0; i < STORE_SIZE; ++i) {
        MemoryRecord record;
        record.id = "mem-" + std::to_string(i);
        for (int w = 0; w < 12; ++w)
            record.content += std::string(w ? " " : "") + WORDS[next() % std::size(WORDS)];
        record.content += " Project" + std::to_string(i % 50);
        record.layer = i % 3 == 0 ? LAYER_LONG_TERM : i % 3 == 1 ? LAYER_WORKING : LAYER_SHORT_TERM;
        record.timestamp = record.lastAccessed = NOW - static_cast<int64_t>(next() % 90) * 86'400'000;
        memories.push_back(enrich(std::move(record)));
    }
    return memories;
}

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

void BM_RetrieveFromTheStore(benchmark::State& state)
{
    log::setSink([](const log::LogLine&) {});
    const auto dir = std::filesystem::temp_directory_path() / ("memory-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        storage::StorageService storage(dir);
        Json list = Json::array();
        for (const auto& memory : makeMemories())
            list.push_back(toJson(memory));
        (void)storage.importAll(Json{{"memories", list}});
        MemoryKeyValueStore kv;
        boost::asio::io_context io;
        HmemService service(storage, kv, Sources::system(), io.get_executor());
        for (auto _ : state) {
            auto future = boost::asio::co_spawn(io, service.composeAndRetrieve(QUERY), boost::asio::use_future);
            io.restart();
            io.run();
            benchmark::DoNotOptimize(future.get());
        }
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RetrieveFromTheStore)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zornes::memory

BENCHMARK_MAIN();
