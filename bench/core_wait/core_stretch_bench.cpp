// The longest stretch the core thread spends inside one heavy method, without
// a window: a ticker on the same io_context runs between every two turns of
// the core, and the longest gap between its runs is the longest time any
// other call would have waited ("longest_wait_ms"). One function per method,
// at the sizes of the application's worst case:
// - "memory.sleepRestore" of a backup of 10,000 memories;
// - "storage.getMarkovianRuns", the inspector's listing, over 100 chunked runs
//   of 12 chunks of 24 KB, and "storage.deleteMarkovianRun" among them;
// - "runs.list", the run list's first listing after start-up, over 500 stored
//   runs of 20 tasks (the run index reads and decodes every run).

#include "core/foundation/memory_key_value_store.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/foundation/storage/sqlite_key_value_store.hpp"
#include "core/foundation/storage/storage_methods.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/yield_now.hpp"
#include "core/memory/memory_enrichment.hpp"
#include "core/memory/memory_methods.hpp"
#include "core/memory/memory_service.hpp"
#include "core/memory/memory_sleep.hpp"
#include "core/runs/run_history_methods.hpp"
#include "core/runs/run_list_summary.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace zornes {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t BACKED_UP = 10'000;
constexpr int CHUNKED_RUNS = 100;
constexpr int CHUNKS = 12;
constexpr std::size_t CHUNK_BYTES = 24 * 1024;
constexpr int STORED_RUNS = 500;
constexpr int RUN_TASKS = 20;

/// A data folder of its own, removed afterwards.
struct Folder {
    Folder() : path(std::filesystem::temp_directory_path() / ("core-stretch-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

/// Calls the method on `io` with a ticker beside it; gives the longest gap between two ticks, in ms.
double longestWaitMs(boost::asio::io_context& io, core::MethodRegistry& methods, const std::string& method, Json params,
                     benchmark::State& state)
{
    bool done = false;
    Clock::duration longest{};
    // The answer is kept past the run: whoever receives it lets it go, not the method.
    std::optional<Result<Json>> answer;
    auto call = [&]() -> boost::asio::awaitable<void> {
        auto calling = methods.call(method, std::move(params));
        answer = co_await std::move(calling);
        if (answer->has_error())
            state.SkipWithError(answer->error().message.c_str());
        done = true;
    };
    auto ticker = [&]() -> boost::asio::awaitable<void> {
        Clock::time_point last = Clock::now();
        while (!done) {
            co_await core::yieldNow();
            const Clock::time_point now = Clock::now();
            longest = std::max(longest, now - last);
            last = now;
        }
    };
    boost::asio::co_spawn(io, ticker(), boost::asio::detached);
    boost::asio::co_spawn(io, call(), boost::asio::detached);
    io.restart();
    io.run();
    return std::chrono::duration<double, std::milli>(longest).count();
}

void BM_MemoryRestoreOfTenThousand(benchmark::State& state)
{
    Json memories = Json::array();
    for (std::size_t i = 0; i < BACKED_UP; ++i) {
        memory::MemoryRecord record;
        record.id = "mem-" + std::to_string(100'000 + i);
        record.content = "Backed up memory " + std::to_string(i) + ": deploys go out on Friday with docker on project " +
                         std::to_string(i % 97);
        record.timestamp = record.lastAccessed = 1'760'000'000'000;
        memories.push_back(memory::toJson(memory::enrich(std::move(record))));
    }
    const std::string backup = dumpJson(Json{{"id", "sleep-bench"}, {"ts", 1}, {"memories", std::move(memories)}});
    double worst = 0;
    for (auto _ : state) {
        Folder folder;
        storage::StorageService storage(folder.path);
        MemoryKeyValueStore kv;
        if (!kv.set(memory::SLEEP_BACKUP_KEY, backup))
            state.SkipWithError("the backup could not be kept");
        boost::asio::io_context io;
        memory::HmemService service(storage, kv, Sources::system(), io.get_executor());
        core::MethodRegistry methods;
        memory::installMemoryMethods(methods, service);
        worst = std::max(worst, longestWaitMs(io, methods, "memory.sleepRestore", Json::object(), state));
    }
    state.counters["longest_wait_ms"] = worst;
}
BENCHMARK(BM_MemoryRestoreOfTenThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

/// A history of large chunked runs, and the storage methods over it.
struct ChunkedHistory {
    ChunkedHistory() : storage(folder.path), settings(storage.database())
    {
        const std::string text(CHUNK_BYTES, 'x');
        Json runs = Json::array();
        for (int i = 0; i < CHUNKED_RUNS; ++i) {
            Json chunks = Json::array();
            for (int c = 0; c < CHUNKS; ++c)
                chunks.push_back(Json{{"id", c + 1}, {"tokens", 2000}, {"carryover", text.substr(0, 1024)}, {"content", text}});
            runs.push_back(Json{{"id", "markov-" + std::to_string(i)}, {"timestamp", 1'760'000'000'000 - i},
                                {"chunks", std::move(chunks)}, {"totalTokensUsed", 24'000}, {"totalTokensSaved", 1000},
                                {"efficiencyPercent", 40}, {"completed", true}});
        }
        if (storage.importAll(Json{{"markovianHistory", std::move(runs)}}).has_error())
            throw std::runtime_error("the chunked history could not be stored");
#ifdef CORE_STRETCH_BEFORE
        storage::installStorageMethods(methods, storage, settings);
#else
        storage::installStorageMethods(methods, storage, settings, parser);
#endif
    }
    Folder folder;
    storage::StorageService storage;
    storage::SqliteKeyValueStore settings;
    core::WorkerPool parser;
    core::MethodRegistry methods;
    boost::asio::io_context io;
};

void BM_ChunkedHistoryListing(benchmark::State& state)
{
    ChunkedHistory history;
    double worst = 0;
    for (auto _ : state)
        worst = std::max(worst, longestWaitMs(history.io, history.methods, "storage.getMarkovianRuns", Json::object(), state));
    state.counters["longest_wait_ms"] = worst;
}
BENCHMARK(BM_ChunkedHistoryListing)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ChunkedRunDelete(benchmark::State& state)
{
    ChunkedHistory history;
    double worst = 0;
    int next = 0;
    for (auto _ : state) {
        const std::string id = "markov-" + std::to_string(next++);
        worst = std::max(worst, longestWaitMs(history.io, history.methods, "storage.deleteMarkovianRun", Json{{"id", id}}, state));
    }
    state.counters["longest_wait_ms"] = worst;
}
BENCHMARK(BM_ChunkedRunDelete)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstRunListingOfFiveHundred(benchmark::State& state)
{
    // The runs as the bridge's benchmark store seeds them: 20 tasks, each with its assembled prompt.
    const std::string description(1'020, 'd');
    Json runs = Json::array();
    for (int r = 0; r < STORED_RUNS; ++r) {
        Json tasks = Json::array();
        for (int t = 0; t < RUN_TASKS; ++t)
            tasks.push_back(Json{{"id", "t" + std::to_string(t)}, {"prompt", "bench"}, {"description", description},
                                 {"status", "done"}});
        runs.push_back(Json{{"id", "stored-run-" + std::to_string(r)}, {"name", "Stored run " + std::to_string(r)},
                            {"prompt", "stored run " + std::to_string(r)}, {"status", "complete"},
                            {"workflowMode", "create"}, {"createdAt", 1'760'000'000'000 - r * 1000},
                            {"updatedAt", 1'760'000'000'000 - r * 1000}, {"tasks", std::move(tasks)}});
    }
    Folder folder;
    storage::StorageService storage(folder.path);
    if (storage.importAll(Json{{"runs", std::move(runs)}}).has_error())
        state.SkipWithError("the runs could not be stored");
    double worst = 0;
    for (auto _ : state) {
        // A new index for each listing, as at start-up.
        runs::RunSummaries summaries(storage);
        core::WorkerPool parser;
        core::MethodRegistry methods;
        runs::installRunHistoryMethods(methods, storage, summaries, parser);
        boost::asio::io_context io;
        worst = std::max(worst, longestWaitMs(io, methods, "runs.list", Json::object(), state));
    }
    state.counters["longest_wait_ms"] = worst;
}
BENCHMARK(BM_FirstRunListingOfFiveHundred)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace zornes

BENCHMARK_MAIN();
