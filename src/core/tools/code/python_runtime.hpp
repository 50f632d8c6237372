#pragma once
// `pythonRuntime`: one persistent CPython worker in the sandbox, so globals and
// imported packages persist between runs. `status` goes "unloaded" ->
// "loading" -> "ready", or "error", which then holds for the life of the
// process: every later run throws the same error (there is no fallback to
// an unsandboxed interpreter). Runs go one at a time in arrival order; each
// has a wall-clock limit, after which the worker is killed, the run answers
// "Execution timed out after <ms>ms", and the next run starts a new worker
// (as after a crash; that is not a load failure). A cancelled run kills the
// worker the same way and throws operation_aborted. A worker that still holds
// much memory after a run is retired, so one greedy run does not weigh on
// every later one. Core thread only; the worker's answers are parsed on a
// thread of their own, so a large one does not hold up the core.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/turn_queue.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/tools/code/python_sandbox.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zornes::tools::code {

class SandboxProcess;

enum class PythonStatus { Unloaded, Loading, Ready, Error };

/// "unloaded", "loading", "ready" or "error".
std::string statusText(PythonStatus status);

/// What `execute` may be asked besides the code.
struct PythonExecuteOptions {
    /// Modules imported before the code runs (the code's own imports load themselves).
    std::vector<std::string> packages;
    /// Names set in the interpreter's global namespace before the run.
    Json globals = Json::object();
    /// Set: the run gets a fresh namespace in a process of its own, named
    /// `moduleName` (so a `__main__` block does not run), with its own CPU limit.
    struct Isolation {
        std::string moduleName;
        int64_t cpuSeconds = 0;
    };
    std::optional<Isolation> isolated;
};

/// One run's outcome. `returnValue` is the last expression's value as plain JSON (null for none).
struct PythonRunResult {
    bool success = false;
    std::string output;
    Json returnValue = nullptr;
    std::string error;
    int64_t executionTime = 0;
    /// The run ended without the code's own answer: the worker or the run's
    /// process died, timed out or answered unreadably.
    bool runtimeFailure = false;
    /// The run was stopped at its time limit (wall clock, or an isolated run's CPU limit): the code's
    /// own doing, not the runtime's.
    bool timedOut = false;
};

struct PythonRuntimeConfig {
    PythonSandboxOptions sandbox;
    /// The wall-clock limit of one run, read when the run starts.
    std::function<std::chrono::milliseconds()> runTimeout = [] { return std::chrono::milliseconds(60'000); };
    /// How long a new worker may take to report ready.
    std::chrono::milliseconds startTimeout{30'000};
    /// The uid the sandbox runs as when this process is root ("nobody").
    uid_t sandboxUidForRoot = 65534;
    /// A worker resident above this after a run is restarted before the next.
    int64_t restartAboveBytes = int64_t{1} * 1024 * 1024 * 1024;
};

class PythonRuntime {
public:
    PythonRuntime(boost::asio::any_io_executor executor, PythonRuntimeConfig config);
    /// Kills the worker.
    ~PythonRuntime();

    PythonRuntime(const PythonRuntime&) = delete;
    PythonRuntime& operator=(const PythonRuntime&) = delete;

    PythonStatus status() const { return m_status; }
    bool isReady() const { return m_status == PythonStatus::Ready; }
    /// The load failure's text once `status` is "error".
    const std::string& loadError() const { return m_loadError; }

    /// Starts the worker once; concurrent calls share the same start. Throws
    /// CoreError("python_unavailable", ...) when the sandbox cannot start.
    boost::asio::awaitable<void> initialize();

    /// Runs `code` in the worker (initializing first; a failed load throws).
    boost::asio::awaitable<PythonRunResult> execute(std::string code, PythonExecuteOptions options = {},
                                                    CancelSignal signal = nullptr);

    /// The running worker's process id, if any (for diagnostics and tests).
    std::optional<pid_t> workerPid() const;
    /// How many workers have been started so far.
    int workerStarts() const { return m_workerStarts; }

private:
    boost::asio::awaitable<void> startWorker();
    boost::asio::awaitable<PythonRunResult> runOnWorker(std::string code, PythonExecuteOptions options,
                                                        CancelSignal signal);
    boost::asio::awaitable<void> retireWorker();

    boost::asio::any_io_executor m_executor;
    PythonRuntimeConfig m_config;
    PythonStatus m_status = PythonStatus::Unloaded;
    std::string m_loadError;
    std::shared_ptr<SandboxProcess> m_worker;
    /// Woken (cancelled) when a start under way ends.
    std::shared_ptr<boost::asio::steady_timer> m_loadDone;
    int m_workerStarts = 0;
    uint64_t m_nextRequestId = 1;
    /// Runs go one at a time.
    TurnQueue m_turns;
    /// Last, so it stops (finishing a parse under way) before the rest goes.
    core::WorkerPool m_answerParser;
};

} // namespace zornes::tools::code
