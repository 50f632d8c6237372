// Time and peak memory of a workspace export and of its import into an empty
// data folder, for N runs with K artifacts each:
//   workspace_transfer_bench [runs=1000] [artifacts-per-run=5] [artifact-bytes=4000]
// Peak memory is the resident high-water mark of the phase alone (reset
// through /proc/self/clear_refs before it), next to the resident size before.
// The import's worst wait is the longest a 5 ms timer on its core loop was
// late: how long another call would have waited for the core thread; on a
// loaded machine that includes the time the thread was not scheduled, so the
// most CPU time the core thread spent between two of the timer's turns is
// given beside it.
#include "core/foundation/memory_key_value_store.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/runs/workspace/workspace_export.hpp"
#include "core/runs/workspace/workspace_import_job.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace zornes;

/// The calling thread's CPU time.
std::chrono::nanoseconds threadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Both parts count: 2 s and 5 ns give 2,000,000,005 ns. The value means something only as a
    // difference between two readings on the same thread.
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

/// A field of /proc/self/status in kB.
long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The field must start the line, so callers pass it with its colon. atol then skips the blanks
    // and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    // Reached when no line starts with the field, or the file did not open.
    return -1;
}

// Brings the kernel's high-water mark (VmHWM) down to the present resident size. Without it the
// import's peak could still be the export's.
void resetPeak()
{
    // The temporary stream closes at the end of the statement, which flushes the write before the
    // phase starts.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Declaring a Phase starts its measurement, as the default initialisers read the clock and the
// resident size. Call resetPeak() first, declare it right before the work and call end() right
// after.
struct Phase {
    const char* name;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    long residentBefore = statusKb("VmRSS:");

    void end() const
    {
        // The clock is read before /proc, so that reading is not part of the phase's time.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // /proc reports kB: 51200 prints as 50.0 MB.
        std::printf("%-8s %8.2f s   resident before %7.1f MB   peak %7.1f MB\n", name, seconds, residentBefore / 1024.0,
                    statusKb("VmHWM:") / 1024.0);
    }
};

void fill(storage::StorageService& storage, int runs, int perRun, int bytes)
{
    const std::string content(static_cast<size_t>(bytes), 'x');
    // One transaction is opened before the first save and committed after the last.
    if (!storage.database().exec("BEGIN").has_value())
        std::exit(1);
    for (int r = 0; r < runs; ++r) {
        const std::string runId = "run-" + std::to_string(r);
        Json tasks = Json::array();
        // One task per artifact, with the same id text as the artifact's taskId below; the two
        // loops must stay in step.
        for (int a = 0; a < perRun; ++a)
            tasks.push_back(Json{{"id", "task-variant-" + std::to_string(a)}, {"status", "done"}});
        (void)storage.saveRun(Json{{"id", runId}, {"name", "Zorne " + runId}, {"prompt", "prompt " + runId},
                                   {"status", "complete"}, {"tasks", tasks}, {"createdAt", r}, {"updatedAt", r}});
        // The run's id is part of the artifact's, as in "run-3-a0", because the index starts again
        // at 0 in each run.
        for (int a = 0; a < perRun; ++a)
            (void)storage.saveArtifact(Json{{"id", runId + "-a" + std::to_string(a)},
                                            {"name", "Variant " + std::to_string(a)},
                                            {"type", "md"},
                                            {"content", content},
                                            {"metadata", Json{{"runId", runId}, {"taskId", "task-variant-" + std::to_string(a)}}}});
    }
    if (!storage.database().exec("COMMIT").has_value())
        std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments go by position, so the size can be given only after both counts. Text that is no
    // number reads as 0.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int perRun = argc > 2 ? std::atoi(argv[2]) : 5;
    const int bytes = argc > 3 ? std::atoi(argv[3]) : 4000;
    const auto root = std::filesystem::temp_directory_path() / "zornes-workspace-bench";
    // The folder name is fixed, and a failed run returns before the removal at the end, so
    // leftovers are cleared here.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "source");
    std::filesystem::create_directories(root / "target");
    const auto file = root / "export.json";
    {
        // The block closes this store before the export gets the same folder by its path.
        storage::StorageService source(root / "source");
        fill(source, runs, perRun, bytes);
    }
    std::printf("%d runs with %d artifacts of %d bytes each\n", runs, perRun, bytes);

    resetPeak();
    Phase exporting{"export"};
    auto counts = runs::exportWorkspace(root / "source", file, 1700000000000, "bench-export");
    // Printed before the error check, so a failed export still shows its time and peak.
    exporting.end();
    if (counts.has_error()) {
        std::fprintf(stderr, "export failed: %s\n", counts.error().message.c_str());
        return 1;
    }
    std::printf("         %lld runs, %lld artifacts, %.1f MB file\n", static_cast<long long>(counts->runs),
                static_cast<long long>(counts->artifacts), std::filesystem::file_size(file) / 1048576.0);

    // Opened before the reset, so opening the store is outside the import's time.
    storage::StorageService target(root / "target");
    MemoryKeyValueStore kv;
    resetPeak();
    Phase importing{"import"};
    core::WorkerPool worker;
    boost::asio::io_context loop;
    // Starts as an error and is replaced by the analysis's error or the import's own result.
    Result<runs::ImportOutcome> outcome = makeError("import_failed", "did not finish");
    // Shared by the two coroutines without a lock: both are spawned on `loop`, which only this
    // thread runs.
    bool finished = false;
    std::chrono::steady_clock::duration worstWait{};
    std::chrono::nanoseconds worstBusy{};
    // Spawned first, so the timer is already waiting when the import begins its work.
    boost::asio::co_spawn(
        loop,
        [&]() -> boost::asio::awaitable<void> {
            boost::asio::steady_timer timer(loop);
            while (!finished) {
                // Lateness is counted from this fixed moment. If the import holds the thread until
                // 17 ms after it was set, the wait is 12 ms; if the thread computed for 9 of those
                // 17 ms, the busy figure is 9 ms.
                const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
                const auto busyBefore = threadCpuTime();
                timer.expires_at(due);
                co_await timer.async_wait(boost::asio::use_awaitable);
                worstWait = std::max(worstWait, std::chrono::steady_clock::now() - due);
                worstBusy = std::max(worstBusy, threadCpuTime() - busyBefore);
            }
        },
        boost::asio::detached);
    boost::asio::co_spawn(
        loop,
        [&]() -> boost::asio::awaitable<void> {
            auto analysing = runs::analyzeWorkspaceFile(file, target, kv, "bench", worker);
            auto analysis = co_await std::move(analysing);
            if (analysis.has_error()) {
                outcome = analysis.error();
                // Needed on this path too: the timer coroutine runs until it sees the flag, and
                // loop.run() returns only when both have ended.
                finished = true;
                co_return;
            }
            auto applying = runs::applyWorkspaceImport(std::move(*analysis), runs::ImportAnswers{}, target, kv, "bench", worker);
            outcome = co_await std::move(applying);
            finished = true;
        },
        boost::asio::detached);
    // The timer sees the flag at its next turn, so the import's time can include up to about 5 ms
    // of that last wait.
    loop.run();
    importing.end();
    if (outcome.has_error()) {
        std::fprintf(stderr, "import failed: %s\n", outcome.error().message.c_str());
        return 1;
    }
    std::printf("         %s\n         core loop: worst wait %.1f ms, most CPU time between two turns %.1f ms\n",
                outcome->notice.c_str(), std::chrono::duration<double, std::milli>(worstWait).count(),
                std::chrono::duration<double, std::milli>(worstBusy).count());
    std::filesystem::remove_all(root);
    return 0;
}
