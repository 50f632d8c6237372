// JavaScript runs in sandboxed JavaScriptCore workers: starting them, taking
// turns, one request and its answer, and killing a worker on time-out or cancel.
#include "core/tools/code/javascript_worker_sandbox.hpp"

#include "core/foundation/bounded_json.hpp"
#include "core/foundation/logger.hpp"
#include "core/tools/code/sandbox_process.hpp"
#include "core/tools/code/sandbox_readable_copy.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace asio = boost::asio;

namespace zornes::tools::code {

namespace {

// Serves one JavaScript run at a time per worker process. A run waits for its turn, takes a live
// worker from the idle list or starts one, sends a JSON request line and reads one JSON line back.
// The worker is out of the idle list while it runs, so no other run can pick it. An answer with a
// success field may put it back; every other ending kills it and becomes a failed answer, or an
// abort when the caller cancelled.
constexpr const char* JAVASCRIPT_SANDBOX_LOG = "[codeExecution]";
/// Where the worker program appears inside the sandbox.
constexpr const char* SANDBOXED_PROGRAM = "/run/kestrivel-js-worker";

// The flag separates sandbox trouble, the default, from a run that hit its own limit: the time-out
// and memory paths pass false.
JavaScriptAnswer failedAnswer(std::string error, bool runtimeFailure = true)
{
    JavaScriptAnswer answer{false, nullptr, std::move(error)};
    answer.runtimeFailure = runtimeFailure;
    return answer;
}

// The host's program file is bound at a fixed path inside the sandbox, and that same path is what
// gets executed. Its arguments are positional: CPU seconds, address-space bytes, resident limit in
// bytes, so 512 MB arrives as 536870912.
std::vector<std::string> workerCommand(const JavaScriptWorkerConfig& config)
{
    return sandboxCommand(config.bubblewrap, config.limits, {"--ro-bind", sandboxReadablePath(config.program), SANDBOXED_PROGRAM},
                          {SANDBOXED_PROGRAM, std::to_string(config.limits.cpuSeconds),
                           std::to_string(config.limits.addressSpaceBytes), std::to_string(config.memoryLimitBytes)});
}

/// The console lines of an answer, held to the bounds the worker was given.
void readConsole(const Json& outcome, JavaScriptAnswer& answer)
{
    auto lines = outcome.find("console");
    if (lines != outcome.end() && lines->is_array()) {
        for (const auto& line : *lines) {
            // The cap is tested before the shape, so an entry past it counts as dropped even if
            // malformed, while a malformed one below it is skipped uncounted.
            if (answer.console.size() >= CONSOLE_LINES_KEPT) {
                ++answer.consoleDropped;
                continue;
            }
            if (line.is_array() && line.size() == 2 && line[0].is_string() && line[1].is_string())
                answer.console.push_back({line[0] == "error", line[1].get<std::string>()});
        }
    }
    auto dropped = outcome.find("consoleDropped");
    // Added to the count made above, not assigned: 3 lines over the cap here and 5 reported by the
    // worker give 8.
    if (dropped != outcome.end() && dropped->is_number_unsigned())
        answer.consoleDropped += dropped->get<std::size_t>();
}

/// The next line, or none when the worker closed its end or the pipe failed.
asio::awaitable<std::optional<std::string>> readAnswer(SandboxProcess& worker)
{
    // A read error is logged and turned into an empty result, so callers handle a broken pipe and
    // a closed one the same way, and their clean-up still runs.
    try {
        co_return co_await worker.readLine();
    } catch (const std::exception& e) {
        log::warn(JAVASCRIPT_SANDBOX_LOG, "reading the JavaScript worker failed: {}", e.what());
    }
    co_return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------- workers

struct JavaScriptWorkerSandbox::Started {
    std::shared_ptr<SandboxProcess> worker;
    std::string failure;
};

JavaScriptWorkerSandbox::JavaScriptWorkerSandbox(JavaScriptWorkerConfig config)
    : m_config(std::move(config)), m_turns(m_config.concurrentRuns)
{
}

JavaScriptWorkerSandbox::~JavaScriptWorkerSandbox()
{
    // Workers in the middle of a run are not in this list; the coroutine running them holds them.
    for (auto& worker : m_idle)
        worker->kill();
}

std::vector<pid_t> JavaScriptWorkerSandbox::idleWorkers() const
{
    std::vector<pid_t> pids;
    for (const auto& worker : m_idle)
        pids.push_back(worker->pid());
    return pids;
}

// Hands back either a worker that has said it is ready or a null worker with the reason in
// failure. Cancelling is the exception: it throws, after the new process has been killed and
// waited for.
asio::awaitable<JavaScriptWorkerSandbox::Started> JavaScriptWorkerSandbox::startWorker(const CancelSignal& signal)
{
    auto executor = co_await asio::this_coro::executor;
    Started started;
    std::error_code missing;
    // The error_code overload makes a path that cannot be examined count as missing instead of
    // throwing.
    if (m_config.program.empty() || !std::filesystem::is_regular_file(m_config.program, missing)) {
        started.failure = "the worker program " + (m_config.program.empty() ? std::string(JAVASCRIPT_WORKER_PROGRAM)
                                                                              : m_config.program) + " is missing";
        co_return started;
    }
    try {
        started.worker = SandboxProcess::spawn(executor, workerCommand(m_config), pythonSandboxEnvironment(),
                                               m_config.sandboxUidForRoot);
        ++m_workerStarts;
    } catch (const std::exception& e) {
        started.failure = e.what();
        co_return started;
    }
    // A reference into started, so resetting started.worker on the failure path below clears this
    // one too.
    auto& worker = started.worker;
    // A worker that never reports ready is killed.
    KillWatch watch(executor, worker, m_config.startTimeout, signal);
    auto reading = readAnswer(*worker);
    std::optional<std::string> line = co_await std::move(reading);
    watch.stop();
    if (watch.cancelled()) {
        worker->kill();
        co_await worker->waitExit();
        throwAborted();
    }
    // No line, or one that is not JSON, gives a value that is not an object and so falls through
    // to the failure path.
    Json hello = line ? parseJsonOrDiscarded(*line) : Json();
    if (hello.is_object() && hello.value("ready", false))
        co_return started;
    worker->kill();
    int status = co_await worker->waitExit();
    // The diagnostics are read after their stream has ended, so the reason includes the worker's
    // last words.
    co_await worker->waitDiagnosticsEnd();
    started.failure = worker->diagnostics();
    if (started.failure.empty())
        started.failure = watch.timedOut() ? "the worker did not report ready in time"
                                           : "the worker ended before it was ready (" + describeExit(status) + ")";
    // The caller tells failure by the null pointer, so the dead worker must not be handed back.
    started.worker.reset();
    co_return started;
}

asio::awaitable<JavaScriptAnswer> JavaScriptWorkerSandbox::run(JavaScriptRun run, CancelSignal signal)
{
    // Named steps: GCC 12 destroys temporaries made inside a co_await expression twice.
    auto waiting = m_turns.take(signal);
    // Held in this frame until the run is over, start-up included, so starting a worker also
    // counts against the concurrency limit.
    TurnQueue::Turn turn = co_await std::move(waiting);
    std::shared_ptr<SandboxProcess> worker;
    // Takes the most recently kept worker first and discards those that died while idle, until a
    // live one turns up or the list is empty.
    while (!m_idle.empty() && !worker) {
        worker = std::move(m_idle.back());
        m_idle.pop_back();
        if (worker->exited())
            worker.reset();
    }
    if (!worker) {
        auto starting = startWorker(signal);
        Started started = co_await std::move(starting);
        if (!started.worker) {
            std::string error = "The JavaScript sandbox could not start: " + started.failure;
            log::error(JAVASCRIPT_SANDBOX_LOG, "{}", error);
            co_return failedAnswer(std::move(error));
        }
        worker = std::move(started.worker);
    }
    auto running = runOnWorker(std::move(worker), std::move(run), std::move(signal));
    co_return co_await std::move(running);
}

asio::awaitable<JavaScriptAnswer> JavaScriptWorkerSandbox::runOnWorker(std::shared_ptr<SandboxProcess> worker,
                                                                       JavaScriptRun run, CancelSignal signal)
{
    auto executor = co_await asio::this_coro::executor;
    Json request = {{"code", std::move(run.code)},
                    {"variables", run.variables.is_object() ? std::move(run.variables) : Json::object()},
                    {"maxLines", CONSOLE_LINES_KEPT},
                    {"maxLength", CONSOLE_LINE_LENGTH},
                    {"outputLimit", JAVASCRIPT_OUTPUT_LIMIT},
                    {"tailLimit", JAVASCRIPT_TAIL_LIMIT}};
    // Set before the request is written, so a worker that never drains its input also falls under
    // the deadline.
    KillWatch watch(executor, worker, run.timeout, signal);
    std::optional<std::string> line;
    // readAnswer handles its own errors, so the handler here sees write failures. It just logs;
    // the killing and waiting happen below, since co_await is not allowed inside a handler.
    try {
        auto writing = worker->writeLine(dumpJson(request));
        co_await std::move(writing);
        auto reading = readAnswer(*worker);
        line = co_await std::move(reading);
    } catch (const std::exception& e) {
        log::warn(JAVASCRIPT_SANDBOX_LOG, "writing to the JavaScript worker failed: {}", e.what());
    }
    watch.stop();

    Json parsed;
    // An answer that arrives together with a time-out or a cancel is dropped, because the worker
    // has been marked for killing by then. Leaving parsed null sends the run to the kill path.
    if (line && !watch.cancelled() && !watch.timedOut()) {
        // The text is moved into the task, but the optional stays engaged, so the later test of
        // line still means that something was received.
        auto parsing = m_answerParser.run([text = std::move(*line)] {
            auto read = parseBoundedJson(text);
            return read ? std::move(*read) : Json();
        });
        parsed = co_await std::move(parsing);
    }
    // A script that threw also lands here, with success false: it is a proper answer, and its
    // worker can be kept.
    if (parsed.is_object() && parsed.contains("success")) {
        const Json& outcome = parsed;
        JavaScriptAnswer answer{outcome.value("success", false), outcome.value("result", Json(nullptr)),
                                outcome.value("error", std::string())};
        readConsole(outcome, answer);
        // A missing residentBytes counts as 0 and passes. With idleKept at 1, the first of several
        // runs to finish keeps its worker and the others' are killed.
        if (outcome.value("residentBytes", int64_t{0}) < m_config.keepBelowBytes &&
            m_idle.size() < m_config.idleKept)
            m_idle.push_back(std::move(worker));
        else
            worker->kill();
        co_return answer;
    }

    worker->kill();
    int status = co_await worker->waitExit();
    // Cancel and time-out are tested first because the watch's kill also ends the pipe, which
    // would otherwise be reported as a crash.
    if (watch.cancelled())
        throwAborted();
    if (watch.timedOut())
        co_return failedAnswer("Execution timed out after " + std::to_string(run.timeout.count()) + "ms", false);
    // The worker can announce this itself in a line without a success field. The limit is shown in
    // whole megabytes: 536870912 bytes reads as 512 MB.
    if (parsed.is_object() && parsed.value("memoryExceeded", false))
        co_return failedAnswer("The JavaScript run was stopped: it used more than " +
                            std::to_string(m_config.memoryLimitBytes / (1024 * 1024)) + " MB of memory.",
                            false);
    if (line)
        co_return failedAnswer("The JavaScript run's answer could not be read.");
    co_await worker->waitDiagnosticsEnd();
    std::string detail = worker->diagnostics();
    co_return failedAnswer("The JavaScript sandbox stopped unexpectedly (" + describeExit(status) + ")" +
                        (detail.empty() ? std::string() : ": " + detail));
}

} // namespace zornes::tools::code
