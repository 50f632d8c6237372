// The core thread's part of listing the run history, over a store of 500 runs
// whose records carry a plan and task outputs (about 40 KB each): reading and
// parsing every record, reading only the stored texts, and parsing those texts
// (what the worker then does).

#include "core/foundation/storage/storage_service.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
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
    StoredRuns()
        : m_dir(std::filesystem::temp_directory_path() / ("run-history-bench-" + std::to_string(getpid())))
    {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_storage.emplace(m_dir);
        for (int index = 0; index < RUN_COUNT; ++index)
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

} // namespace
} // namespace zornes::storage

BENCHMARK_MAIN();
