#pragma once
// The JavaScript sandbox of the code runtimes: model-written JavaScript runs
// in our own worker program (a JavaScriptCore machine with no page and no
// display) under bubblewrap, as the Python worker does: no network, /usr
// read-only, CPU and address-space limits, a resident-memory limit the
// worker enforces on itself, and a deadline past which the parent kills it.
// A worker that answered is kept for the next run (each run gets a fresh
// context in it); one that timed out, was cancelled, died or grew is killed.
// At most `concurrentRuns` run at once; later ones wait their turn. A worker
// that cannot start fails the run with the reason, never the application.
// Answers are parsed on a pool thread. Core thread only: `run` resumes on
// the caller's executor, which must stay the same for the sandbox's life.

#include "core/foundation/turn_queue.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/tools/code/javascript_sandbox.hpp"
#include "core/tools/code/python_sandbox.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zornes::tools::code {

class SandboxProcess;

/// The worker program's file name, installed next to the application's executable.
inline constexpr const char* JAVASCRIPT_WORKER_PROGRAM = "kestrivel-js-worker";
/// What a run's result or error keeps (UTF-16 units), and how much of the end of a longer one.
inline constexpr std::size_t JAVASCRIPT_OUTPUT_LIMIT = 20'000;
inline constexpr std::size_t JAVASCRIPT_TAIL_LIMIT = 2'000;

struct JavaScriptWorkerConfig {
    std::string bubblewrap = "/usr/bin/bwrap";
    /// The worker program (absolute); bound read-only into the sandbox (as root, from a copy its user can read).
    std::string program;
    /// JavaScriptCore reserves about 10 GB of address space at start, so the address-space limit only stops
    /// a runaway reservation; the resident limit below bounds what a run may really use.
    SandboxLimits limits{.cpuSeconds = 600,
                         .addressSpaceBytes = int64_t{16} * 1024 * 1024 * 1024,
                         .tmpBytes = int64_t{16} * 1024 * 1024,
                         .scratchBytes = int64_t{16} * 1024 * 1024,
                         .sharedMemoryBytes = int64_t{16} * 1024 * 1024};
    /// Resident memory past which the worker ends itself and the run fails naming the limit.
    int64_t memoryLimitBytes = int64_t{512} * 1024 * 1024;
    /// How long a new worker may take to report ready.
    std::chrono::milliseconds startTimeout{30'000};
    /// The uid the sandbox runs as when this process is root ("nobody").
    uid_t sandboxUidForRoot = 65534;
    /// Runs at once; each has a worker of its own.
    std::size_t concurrentRuns = 4;
    /// Workers kept between runs.
    std::size_t idleKept = 1;
    /// A worker resident above this after a run is not kept.
    int64_t keepBelowBytes = int64_t{128} * 1024 * 1024;
};

class JavaScriptWorkerSandbox : public JavaScriptSandbox {
public:
    explicit JavaScriptWorkerSandbox(JavaScriptWorkerConfig config);
    /// Kills the kept workers.
    ~JavaScriptWorkerSandbox() override;

    boost::asio::awaitable<JavaScriptAnswer> run(JavaScriptRun run, CancelSignal signal) override;

    /// How many workers have been started so far (for tests and the benchmark).
    int workerStarts() const { return m_workerStarts; }
    /// The process ids of the workers kept between runs.
    std::vector<pid_t> idleWorkers() const;

private:
    struct Started;

    boost::asio::awaitable<Started> startWorker(const CancelSignal& signal);
    boost::asio::awaitable<JavaScriptAnswer> runOnWorker(std::shared_ptr<SandboxProcess> worker, JavaScriptRun run,
                                                         CancelSignal signal);

    JavaScriptWorkerConfig m_config;
    std::vector<std::shared_ptr<SandboxProcess>> m_idle;
    TurnQueue m_turns;
    int m_workerStarts = 0;
    /// Last, so it stops (finishing a parse under way) before the rest goes.
    core::WorkerPool m_answerParser;
};

} // namespace zornes::tools::code
