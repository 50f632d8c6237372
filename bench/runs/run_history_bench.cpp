// The core thread's part of listing the run history, over a store of 500 runs
// whose records carry a plan and task outputs (about 40 KB each): reading and
// parsing every record, reading only the stored texts, and parsing those texts
// (what the worker then does); and "runs.list" of summaries at 200 and 500
// runs after one run was written, with the core thread's CPU time per call
// and the answer's size beside the whole records' size.

#include "core/foundation/core_runtime.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/runs/run_history_methods.hpp"

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace zornes::storage {
namespace {

constexpr int RUN_COUNT = 500;
constexpr int TASKS_PER_RUN = 12;

Json makeRun(int index)
{
    Json tasks = Json::array();
    Json states = Json::object();
    for (int task = 0; task < TASKS_PER_RUN; ++task) {
        const std::string id = "task-" + std::to_string(task);
        tasks.push_back({{"task_id", id},
                         {"description", "Write section " + std::to_string(task) + " of the report"},
                         {"output", std::string(3000, static_cast<char>('a' + task % 26))}});
        states[id] = {{"status", "done"}, {"attempts", 1}, {"startedAt", index * 1000 + task}};
    }
    return Json{{"id", "run-" + std::to_string(index)},
                {"prompt", "A report on topic " + std::to_string(index)},
                {"status", "complete"},
                {"createdAt", 1'760'000'000'000 + index},
                {"plan", {{"tasks", tasks}}},
                {"taskStates", states}};
}

class StoredRuns {
public:
    explicit StoredRuns(int count = RUN_COUNT)
        : m_dir(std::filesystem::temp_directory_path() /
                ("run-history-bench-" + std::to_string(getpid()) + "-" + std::to_string(count)))
    {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_storage.emplace(m_dir);
        for (int index = 0; index < count; ++index)
            if (m_storage->saveRun(makeRun(index)).has_error())
                std::abort();
    }
    ~StoredRuns()
    {
        m_storage.reset();
        std::filesystem::remove_all(m_dir);
    }
    StorageService& storage() { return *m_storage; }

private:
    std::filesystem::path m_dir;
    std::optional<StorageService> m_storage;
};

StoredRuns& stored()
{
    static StoredRuns runs;
    return runs;
}

void BM_ReadAndParseEveryRun(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(stored().storage().getRuns());
}
BENCHMARK(BM_ReadAndParseEveryRun)->Unit(benchmark::kMillisecond);

void BM_ReadEveryRunText(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(stored().storage().getStoredRuns());
}
BENCHMARK(BM_ReadEveryRunText)->Unit(benchmark::kMillisecond);

void BM_ParseEveryRunText(benchmark::State& state)
{
    auto texts = stored().storage().getStoredRuns();
    for (auto _ : state)
        for (const StoredRecord& record : *texts)
            benchmark::DoNotOptimize(parseStoredRecord(Store::Runs, record));
}
BENCHMARK(BM_ParseEveryRunText)->Unit(benchmark::kMillisecond);

/// The history's methods on a core thread of their own over `count` stored runs.
class ListingCore {
public:
    explicit ListingCore(int count) : m_runs(count), m_summaries(m_runs.storage())
    {
        runs::installRunHistoryMethods(m_core.methods(), m_runs.storage(), m_summaries, m_parser);
        m_core.start();
        std::promise<clockid_t> clock;
        m_core.post([&clock] {
            clockid_t id{};
            pthread_getcpuclockid(pthread_self(), &id);
            clock.set_value(id);
        });
        m_clock = clock.get_future().get();
    }
    ~ListingCore() { m_core.stop(); }

    /// The core thread's CPU time so far, in milliseconds.
    double coreCpuMs() const
    {
        timespec now{};
        clock_gettime(m_clock, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }
    /// Writes one run again on the core thread, as a run's end does.
    void touch(int index)
    {
        std::promise<void> done;
        m_core.post([&] {
            Json run = makeRun(index);
            run["revision"] = m_revisions[index]++ + 1;
            if (m_runs.storage().saveRun(run).has_error())
                std::abort();
            done.set_value();
        });
        done.get_future().get();
    }
    Result<Json> list() { return m_core.invokeAndWait("runs.list", Json::object()); }
    StorageService& storage() { return m_runs.storage(); }

private:
    StoredRuns m_runs;
    core::WorkerPool m_parser{1};
    runs::RunSummaries m_summaries;
    core::CoreRuntime m_core;
    clockid_t m_clock{};
    std::map<int, int64_t> m_revisions;
};

ListingCore& listingCore(int count)
{
    static std::map<int, std::unique_ptr<ListingCore>> cores;
    auto& core = cores[count];
    if (!core)
        core = std::make_unique<ListingCore>(count);
    return *core;
}

/// "runs.list" after one run was written: the core reads that run's text and answers every summary.
void BM_ListSummariesAfterARun(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    ListingCore& core = listingCore(count);
    if (!core.list())
        std::abort();
    double coreMs = 0;
    std::size_t bytes = 0;
    int index = 0;
    for (auto _ : state) {
        core.touch(index++ % count);
        const double before = core.coreCpuMs();
        auto listed = core.list();
        coreMs += core.coreCpuMs() - before;
        if (!listed)
            std::abort();
        bytes = dumpJson(*listed).size();
    }
    state.counters["core_ms_per_call"] = coreMs / static_cast<double>(state.iterations());
    state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_ListSummariesAfterARun)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

/// What the core thread did for a list of whole records: read every stored text (the parse ran on a
/// worker); the size is that of the answer the page then received.
void BM_ReadEveryRunTextForWholeRecords(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    StorageService& storage = listingCore(count).storage();
    std::size_t bytes = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(storage.getStoredRuns());
    for (const Json& run : *storage.getRuns())
        bytes += dumpJson(run).size();
    state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_ReadEveryRunTextForWholeRecords)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zornes::storage

BENCHMARK_MAIN();
