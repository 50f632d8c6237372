// The core thread's part of writing a large run's snapshot: a record of 300
// tasks whose briefs hold a 30 KB attachment block, in the plan and in the
// task rows (about 18 MB of text), encoded beforehand as the snapshot worker
// encodes it. `BM_SaveLargeRun` writes it over itself, each write made from
// the revision the last one gave, with the worst write beside the mean;
// `BM_StoredRevisionOfLargeRun` reads only the revision the write checks.

#include "core/foundation/storage/storage_service.hpp"
#include "common/timing.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace zornes::storage {
namespace {

constexpr int TASKS = 300;
constexpr std::size_t BLOCK_BYTES = 30 * 1024;
constexpr const char* RUN_ID = "large-run";

Json makeLargeRun()
{
    const std::string block(BLOCK_BYTES, 'x');
    Json planTasks = Json::array();
    Json rows = Json::array();
    for (int task = 0; task < TASKS; ++task) {
        const std::string id = "task-variant-" + std::to_string(task);
        const std::string brief = "Variant " + std::to_string(task) + "\n\n" + block;
        planTasks.push_back({{"id", id}, {"description", brief}, {"assigned_agent_role", "writer"}});
        rows.push_back({{"id", id}, {"prompt", brief}, {"status", "queued"}, {"artifacts", Json::array()}});
    }
    return Json{{"id", RUN_ID}, {"name", "Zorne large"}, {"prompt", "A large run"}, {"status", "executing"},
                {"tasks", rows}, {"createdAt", 1'760'000'000'000}, {"plan", {{"tasks", planTasks}}}};
}

/// A store holding the large run alone, written once.
class LargeRunStore {
public:
    LargeRunStore()
        : m_dir(std::filesystem::temp_directory_path() / ("run-write-bench-" + std::to_string(getpid()))),
          m_record(makeLargeRun())
    {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_storage.emplace(m_dir);
        m_record[REVISION_FIELD] = m_storage->saveRun(m_record).value();
    }
    ~LargeRunStore()
    {
        m_storage.reset();
        std::filesystem::remove_all(m_dir);
    }
    StorageService& storage() { return *m_storage; }
    /// The record made from the revision now stored, encoded.
    EncodedRecord encodeNext() { return encodeRecord(Store::Runs, m_record).value(); }
    void saved(int64_t revision) { m_record[REVISION_FIELD] = revision; }

private:
    std::filesystem::path m_dir;
    Json m_record;
    std::optional<StorageService> m_storage;
};

LargeRunStore& store()
{
    static LargeRunStore stored;
    return stored;
}

void BM_SaveLargeRun(benchmark::State& state)
{
    LargeRunStore& stored = store();
    double worst = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EncodedRecord encoded = stored.encodeNext();
        bytes = encoded.text.size();
        state.ResumeTiming();
        const auto started = bench::Clock::now();
        auto saved = stored.storage().saveRun(encoded);
        worst = std::max(worst, bench::millisSince(started));
        if (saved.has_error())
            std::abort();
        stored.saved(*saved);
    }
    state.counters["worst_ms"] = worst;
    state.counters["record_mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SaveLargeRun)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_StoredRevisionOfLargeRun(benchmark::State& state)
{
    LargeRunStore& stored = store();
    for (auto _ : state)
        benchmark::DoNotOptimize(storedRevision(stored.storage().database(), Store::Runs, Json(RUN_ID)));
}
BENCHMARK(BM_StoredRevisionOfLargeRun)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zornes::storage

BENCHMARK_MAIN();
