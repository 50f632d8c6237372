// The dense backlog fill after an import of 10,000 memories without dense
// vectors, as the core thread sees it: the embedder stands in for the page's
// sentence model and answers each batch of 16 on a later turn of the core, so
// the fill's own work between two answers is one stretch of the core thread.
// Reports the whole fill and its longest stretch ("longest_stretch_ms").

#include "core/foundation/memory_key_value_store.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/yield_now.hpp"
#include "core/memory/memory_enrichment.hpp"
#include "core/memory/memory_store.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace zornes::memory {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t IMPORTED = 10'000;
/// The width of the sentence model's vectors.
constexpr std::size_t DIMENSIONS = 384;

Json importedMemories()
{
    Json memories = Json::array();
    for (std::size_t i = 0; i < IMPORTED; ++i) {
        MemoryRecord record;
        record.id = "mem-" + std::to_string(100'000 + i);
        record.content = "Imported memory " + std::to_string(i) + ": deploys go out on Friday with docker on project " +
                         std::to_string(i % 97);
        record.timestamp = record.lastAccessed = 1'760'000'000'000;
        memories.push_back(toJson(enrich(std::move(record))));
    }
    return memories;
}

void BM_DenseFillAfterAnImport(benchmark::State& state)
{
    const Json memories = importedMemories();
    double longestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto dir = std::filesystem::temp_directory_path() / ("dense-fill-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        {
            storage::StorageService storage(dir);
            if (storage.importAll(Json{{"memories", memories}}).has_error())
                state.SkipWithError("the import failed");
            boost::asio::io_context io;
            HmemTrust trust(storage, Sources::system());
            core::WorkerPool pool;
            std::optional<Clock::time_point> answered;
            Clock::duration longest{};
            planning::SignatureEmbedder embedder =
                [&](std::vector<std::string> texts, int64_t, CancelSignal) -> boost::asio::awaitable<std::optional<planning::SignatureVectors>> {
                if (answered)
                    longest = std::max(longest, Clock::now() - *answered);
                co_await core::yieldNow();
                planning::SignatureVectors vectors(texts.size(), std::vector<double>(DIMENSIONS, 0.01));
                answered = Clock::now();
                co_return vectors;
            };
            HmemStore store(storage, trust, Sources::system(), io.get_executor(), pool, embedder);
            std::vector<MemoryRecord> all = store.records();
            state.ResumeTiming();
            boost::asio::co_spawn(io, store.fillSemantic(std::move(all)), boost::asio::detached);
            io.run();
            state.PauseTiming();
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(longest).count());
        }
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
    state.counters["longest_stretch_ms"] = longestMs;
}
BENCHMARK(BM_DenseFillAfterAnImport)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace zornes::memory

BENCHMARK_MAIN();
