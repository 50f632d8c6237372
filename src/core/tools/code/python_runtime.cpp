// The persistent sandboxed Python worker: starting it, queueing runs, and
// killing it on time-out or cancellation.
#include "core/tools/code/python_runtime.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/result.hpp"
#include "core/tools/code/embedded_python.hpp"
#include "core/tools/code/sandbox_process.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace asio = boost::asio;

namespace zornes::tools::code {

namespace {

// Keeps one long-lived Python worker and passes runs through it one after another, so names
// defined by one run can be seen by the next. A status field drives start-up: the first caller
// starts the worker, callers arriving meanwhile wait on a shared timer, and a failed start is
// remembered. Each run sends a JSON line with a fresh id and expects that id back. When the
// exchange breaks, times out or is cancelled, the worker is retired and the next run starts
// another.
constexpr const char* PYTHON_RUNTIME_LOG = "[pythonRuntime]";
constexpr const char* UNAVAILABLE = "python_unavailable";

// For failures of the runtime itself; an error raised by the user's code comes back in the
// worker's own answer instead.
PythonRunResult failedRun(std::string error)
{
    PythonRunResult result;
    result.error = std::move(error);
    result.runtimeFailure = true;
    return result;
}

// Rounds down: 1048575 bytes shows as 0 MB.
std::string megabytes(int64_t bytes)
{
    return std::to_string(bytes / (1024 * 1024)) + " MB";
}

} // namespace

std::string statusText(PythonStatus status)
{
    switch (status) {
    case PythonStatus::Unloaded: return "unloaded";
    case PythonStatus::Loading: return "loading";
    case PythonStatus::Ready: return "ready";
    case PythonStatus::Error: return "error";
    }
    // Reached only by a value outside the enumeration.
    return "error";
}

// ---------------------------------------------------------------- life of the worker

PythonRuntime::PythonRuntime(asio::any_io_executor executor, PythonRuntimeConfig config)
    : m_executor(std::move(executor)), m_config(std::move(config)), m_turns(1)
{
}

PythonRuntime::~PythonRuntime()
{
    if (m_worker)
        m_worker->kill();
    m_worker.reset();
}

std::optional<pid_t> PythonRuntime::workerPid() const
{
    if (!m_worker)
        return std::nullopt;
    return m_worker->pid();
}

// Returns once a worker is ready and throws if starting failed. It loops because the status may
// have changed again by the time a waiting caller resumes, so each wake-up looks at it afresh.
asio::awaitable<void> PythonRuntime::initialize()
{
    for (;;) {
        switch (m_status) {
        case PythonStatus::Ready:
            if (m_worker)
                co_return;
            m_status = PythonStatus::Unloaded;
            break;
        case PythonStatus::Error:
            // A failed start is final for this object: later calls get the stored reason and do
            // not try again.
            throw CoreError(UNAVAILABLE, m_loadError);
        case PythonStatus::Loading: {
            // The local copy keeps the timer alive through the wait, even if a later start
            // replaces m_loadDone.
            auto done = m_loadDone;
            boost::system::error_code ec;
            // The timer never expires by itself; cancelling it is the wake-up call. The resulting
            // error code is therefore expected and ignored.
            co_await done->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            break;
        }
        case PythonStatus::Unloaded:
            co_await startWorker();
            co_return;
        }
    }
}

asio::awaitable<void> PythonRuntime::startWorker()
{
    // Set before the first suspension, so a second caller of initialize waits instead of starting
    // another worker.
    m_status = PythonStatus::Loading;
    auto done = std::make_shared<asio::steady_timer>(m_executor, asio::steady_timer::time_point::max());
    m_loadDone = done;

    std::string failure;
    std::shared_ptr<SandboxProcess> worker;
    try {
        worker = SandboxProcess::spawn(m_executor, pythonSandboxCommand(m_config.sandbox, PYTHON_WORKER_SOURCE),
                                       pythonSandboxEnvironment(), m_config.sandboxUidForRoot);
        ++m_workerStarts;
    } catch (const std::exception& e) {
        failure = e.what();
    }

    // The null signal means no single run's cancel can stop a start that other callers may be
    // waiting for.
    if (worker) {
        // A worker that never reports ready is killed.
        KillWatch deadline(m_executor, worker, m_config.startTimeout, nullptr);
        std::optional<std::string> line;
        // A read error leaves line empty, which the check below treats like a worker that ended
        // before reporting ready.
        try {
            line = co_await worker->readLine();
        } catch (const std::exception&) {
        }
        deadline.stop();
        Json hello = line ? parseJsonOrDiscarded(*line) : Json();
        if (!hello.is_object() || hello.value("ready", false) != true) {
            worker->kill();
            int status = co_await worker->waitExit();
            co_await worker->waitDiagnosticsEnd();
            failure = worker->diagnostics();
            if (failure.empty())
                failure = "the worker ended before it was ready (" + describeExit(status) + ")";
            worker.reset();
        }
    }

    if (!worker) {
        // Status and reason are stored before the waiters are woken, so that they find Error and
        // throw the same text.
        m_status = PythonStatus::Error;
        m_loadError = "The Python sandbox could not start: " + failure;
        log::error(PYTHON_RUNTIME_LOG, "{}", m_loadError);
        done->cancel();
        throw CoreError(UNAVAILABLE, m_loadError);
    }
    m_worker = std::move(worker);
    m_status = PythonStatus::Ready;
    log::info(PYTHON_RUNTIME_LOG, "worker {} ready", m_worker->pid());
    done->cancel();
}

// Clears m_worker and the Ready status before it suspends, so a caller arriving during waitExit
// starts a new worker and does not get the dying one. Loading and Error are left as they are.
asio::awaitable<void> PythonRuntime::retireWorker()
{
    auto worker = std::exchange(m_worker, nullptr);
    if (m_status == PythonStatus::Ready)
        m_status = PythonStatus::Unloaded;
    if (!worker)
        co_return;
    worker->kill();
    co_await worker->waitExit();
}

// ---------------------------------------------------------------- runs

asio::awaitable<PythonRunResult> PythonRuntime::execute(std::string code, PythonExecuteOptions options,
                                                        CancelSignal signal)
{
    // Taken before start-up and queueing, so executionTime includes both waits.
    auto started = std::chrono::steady_clock::now();
    // Done before queueing, so a sandbox that cannot start fails the call without waiting for a
    // turn.
    co_await initialize();
    // Named steps: GCC 12 destroys temporaries made inside a co_await expression twice.
    auto waiting = m_turns.take(signal);
    auto turn = co_await std::move(waiting);
    // Checked again after the wait: the worker may have died or been retired by an earlier run in
    // the meantime.
    if (m_worker && m_worker->exited())
        co_await retireWorker();
    if (!m_worker)
        co_await initialize(); // a new worker after a crash or a time-out
    auto running = runOnWorker(std::move(code), std::move(options), signal);
    auto result = co_await std::move(running);
    result.executionTime =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    co_return result;
}

asio::awaitable<PythonRunResult> PythonRuntime::runOnWorker(std::string code, PythonExecuteOptions options,
                                                            CancelSignal signal)
{
    // A second owner: retireWorker empties m_worker, yet the exit status and diagnostics are still
    // read from this object at the end.
    auto worker = m_worker;
    uint64_t id = m_nextRequestId++;
    Json packages = Json::array();
    for (auto& name : options.packages)
        packages.push_back(name);
    Json request = {{"id", id}, {"code", std::move(code)}, {"globals", std::move(options.globals)},
                    {"packages", std::move(packages)}};
    if (options.isolated)
        request["isolated"] = {{"moduleName", options.isolated->moduleName},
                               {"cpuSeconds", options.isolated->cpuSeconds}};

    // Asked for once per run, so the deadline and the time-out message use the same value.
    auto limit = m_config.runTimeout();
    KillWatch watch(m_executor, worker, limit, signal);

    std::optional<std::string> line;
    std::optional<std::size_t> tooLong;
    // The handlers only note what happened, as co_await is not allowed inside them; retiring the
    // worker and choosing the message come later.
    try {
        auto writing = worker->writeLine(dumpJson(request));
        co_await std::move(writing);
        line = co_await worker->readLine();
    } catch (const AnswerTooLongError& e) {
        tooLong = e.cap();
    } catch (const std::exception& e) {
        log::warn(PYTHON_RUNTIME_LOG, "talking to the worker failed: {}", e.what());
    }
    watch.stop();

    Json answer;
    if (line) {
        // Parsed off this thread. Moving the text out leaves line engaged, so the test for an
        // unreadable answer below still works.
        auto parsing = m_answerParser.run([text = std::move(*line)] { return parseJsonOrDiscarded(text); });
        answer = co_await std::move(parsing);
    }
    // The id must match the one just sent; an answer carrying another id is treated as unreadable.
    bool readable = answer.is_object() && answer.contains("id") && answer["id"] == id;
    if (readable && !watch.cancelled() && !watch.timedOut()) {
        PythonRunResult result;
        result.success = answer.value("success", false);
        result.output = answer.value("output", "");
        result.returnValue = answer.contains("returnValue") ? std::move(answer["returnValue"]) : Json();
        result.error = answer.value("error", "");
        result.runtimeFailure = answer.value("runtimeFailure", false);
        result.timedOut = answer.value("timedOut", false);
        int64_t resident = answer.value("residentBytes", int64_t{0});
        // The run's result is kept and only the worker goes. Since that loses names from earlier
        // runs, a note is added to the output, after a blank line if there was any.
        if (resident > m_config.restartAboveBytes) {
            log::warn(PYTHON_RUNTIME_LOG, "worker {} holds {} after a run; restarting it", worker->pid(), megabytes(resident));
            co_await retireWorker();
            result.output += std::string(result.output.empty() ? "" : "\n\n") + "[The Python worker held " +
                megabytes(resident) + " after this run and was restarted: names defined in earlier runs are gone.]";
        }
        co_return result;
    }

    // From here on the exchange has failed, so the worker cannot be reused. The causes are then
    // tested from the most specific down: a kill by the watch also looks like a closed pipe, so
    // cancel and time-out come before the crash message.
    co_await retireWorker();
    if (watch.cancelled())
        throwAborted();
    if (watch.timedOut()) {
        PythonRunResult result = failedRun("Execution timed out after " + std::to_string(limit.count()) + "ms");
        result.timedOut = true;
        co_return result;
    }
    if (tooLong)
        co_return failedRun("The run's answer was over " + megabytes(static_cast<int64_t>(*tooLong)) +
                            ", more than a run may return; the Python worker was restarted.");
    if (line)
        co_return failedRun("The Python worker sent an unreadable answer; it was restarted.");
    // Nothing came back, so the process ended by itself. Its diagnostics are read to the end
    // before being quoted.
    co_await worker->waitDiagnosticsEnd();
    std::string detail = worker->diagnostics();
    co_return failedRun("The Python worker stopped unexpectedly (" + describeExit(worker->exitStatus()) + ")" +
                        (detail.empty() ? std::string() : ": " + detail));
}

} // namespace zornes::tools::code
