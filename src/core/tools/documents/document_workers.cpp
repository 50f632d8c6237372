// Starting document workers, keeping warm ones, and one job's exchange.
#include "core/tools/documents/document_workers.hpp"

#include "core/foundation/logger.hpp"
#include "core/tools/code/sandbox_process.hpp"
#include "core/tools/code/sandbox_readable_copy.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

namespace asio = boost::asio;

namespace zornes::tools::documents {

namespace {

// Runs document jobs in sandboxed child processes and decides after each job whether its worker
// may serve another. run() waits for a turn, takes a warm worker or starts one, and lets
// exchange() send the job and read the answer while a KillWatch holds the deadline and the cancel
// signal. A worker is in m_busy during its job and goes to m_warm only after a clean answer, if
// there is room. Otherwise it is killed, and on a failed job run() works out the reason from what
// it recorded and the exit status.
constexpr const char* DOCUMENT_WORKERS_LOG = "[documentWorkers]";

// Whole megabytes, rounded down: 536870912 bytes give "512 MB".
std::string megabytes(int64_t bytes)
{
    return std::to_string(bytes / (1024 * 1024)) + " MB";
}

// 60000 ms reads "60 s", but 1500 ms stays "1500 ms" so that no part of a second is lost.
std::string seconds(std::chrono::milliseconds duration)
{
    const auto count = duration.count();
    return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

// Empty items are skipped: "a::b:" gives "a" and "b".
std::vector<std::string> splitList(std::string_view text)
{
    std::vector<std::string> items;
    while (!text.empty()) {
        // Without a further colon find gives npos, and min turns that into the text's length, so
        // the rest is the last item.
        const auto end = std::min(text.find(':'), text.size());
        if (end > 0)
            items.emplace_back(text.substr(0, end));
        // Steps over the colon too; the min matters at the last item, where end + 1 would pass the
        // end and remove_prefix would be undefined.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return items;
}

} // namespace

// ---------------------------------------------------------------- the command

DocumentWorkerConfig defaultDocumentWorkerConfig()
{
    DocumentWorkerConfig config;
    const char* program = std::getenv("ZORNES_DOCUMENT_WORKER");
    // The environment variable wins when set and not empty; otherwise the path fixed at build time
    // is used.
    config.program = program && *program ? program : ZORNES_DOCUMENT_WORKER_PROGRAM;
    config.programFiles = splitList(ZORNES_DOCUMENT_WORKER_FILES);
    return config;
}

std::vector<std::string> documentWorkerCommand(const DocumentWorkerConfig& config)
{
    // Each file appears at its own path inside.
    std::vector<std::string> files = config.programFiles;
    files.push_back(config.program);
    std::vector<std::string> binds;
    for (const auto& file : files)
        binds.insert(binds.end(), {"--ro-bind", code::sandboxReadablePath(file), file});
    // Becomes the worker's first argument. The worker reads these same keys and takes a missing
    // one as 0, which means no limit, so a key renamed on one side alone would silently drop its
    // cap.
    const Json limits = {{"addressSpaceBytes", config.sandbox.addressSpaceBytes},
                         {"cpuSecondsPerJob", config.cpuSecondsPerJob},
                         {"processes", config.sandbox.processes},
                         {"fileSizeBytes", config.sandbox.fileSizeBytes}};
    // Fonts for pages that name ones they do not embed; one job at a time per worker: the OCR engine's own
    // threads would only contend.
    binds.insert(binds.end(), {"--ro-bind-try", "/etc/fonts", "/etc/fonts", "--setenv", "OMP_THREAD_LIMIT", "1"});
    return code::sandboxCommand(config.bubblewrap, config.sandbox, binds, {config.program, dumpJson(limits)});
}

// ---------------------------------------------------------------- workers

DocumentWorkers::DocumentWorkers(asio::any_io_executor executor, DocumentWorkerConfig config)
    : m_executor(std::move(executor)), m_config(std::move(config)), m_turns(m_config.concurrency)
{
}

DocumentWorkers::~DocumentWorkers()
{
    for (auto& worker : m_warm)
        worker->kill();
    for (auto& worker : m_busy)
        worker->kill();
}

// A worker that died while idle is still listed until takeWorker reaches it and drops it.
std::vector<pid_t> DocumentWorkers::warmWorkerPids() const
{
    std::vector<pid_t> pids;
    for (const auto& worker : m_warm)
        pids.push_back(worker->pid());
    return pids;
}

std::vector<pid_t> DocumentWorkers::busyWorkerPids() const
{
    std::vector<pid_t> pids;
    for (const auto& worker : m_busy)
        pids.push_back(worker->pid());
    return pids;
}

asio::awaitable<std::shared_ptr<code::SandboxProcess>> DocumentWorkers::takeWorker()
{
    // Takes the most recently returned worker first. One that exited while idle is dropped here,
    // so a job does not fail on a dead process.
    while (!m_warm.empty()) {
        auto worker = std::move(m_warm.back());
        m_warm.pop_back();
        if (!worker->exited())
            co_return worker;
    }
    co_return co_await startWorker();
}

asio::awaitable<std::shared_ptr<code::SandboxProcess>> DocumentWorkers::startWorker()
{
    std::shared_ptr<code::SandboxProcess> worker;
    try {
        worker = code::SandboxProcess::spawn(m_executor, documentWorkerCommand(m_config),
                                             code::pythonSandboxEnvironment(),
                                             m_config.sandboxUidForRoot, m_config.maxAnswerLine);
        // Counts spawned processes, including one that then never says it is ready.
        ++m_workerStarts;
    } catch (const std::exception& e) {
        throw DocumentWorkerFailure(std::string("the document sandbox could not start: ") + e.what());
    }
    // A worker that never says it is ready is killed.
    code::KillWatch deadline(m_executor, worker, m_config.startTimeout, nullptr);
    std::optional<std::string> line;
    try {
        // A failed read is left without a message here: line stays empty and the path below finds
        // the reason from the exit status and diagnostics.
        line = co_await worker->readLine();
    } catch (const std::exception&) {
    }
    deadline.stop();
    const Json hello = line ? parseJsonOrDiscarded(*line) : Json();
    // The greeting is an ordinary answer header whose value is {"ready": true}. No line leaves
    // hello null, which fails the first test.
    if (hello.is_object() && hello.contains("value") && hello["value"].value("ready", false))
        co_return worker;
    // Killed before waiting, since a worker that sent some other line may still be running and
    // waitExit would then have no end to wait for.
    worker->kill();
    const int status = co_await worker->waitExit();
    co_await worker->waitDiagnosticsEnd();
    std::string reason = worker->diagnostics();
    if (reason.empty())
        reason = "the worker ended before it was ready (" + code::describeExit(status) + ")";
    log::error(DOCUMENT_WORKERS_LOG, "the document sandbox could not start: {}", reason);
    throw DocumentWorkerFailure("the document sandbox could not start: " + reason);
}

// ---------------------------------------------------------------- jobs

asio::awaitable<DocumentAnswer> DocumentWorkers::exchange(code::SandboxProcess& worker, DocumentJob job)
{
    // The header goes first because the worker sizes its buffers from it, then reads the files'
    // bytes in the listed order with nothing between them.
    auto writing = worker.writeLine(dumpJson(jobHeader(job)));
    co_await std::move(writing);
    for (auto& file : job.files) {
        auto sending = worker.writeBytes(file.data);
        co_await std::move(sending);
        file.data = {};
    }
    auto line = co_await worker.readLine();
    if (!line)
        throw std::runtime_error("the worker closed its answers");
    // The text is moved into the task, which then owns it on the other thread. A header may be as
    // long as maxAnswerLine, 64 MB by default, and parsing that here would hold up the core
    // thread.
    auto parsing = m_headerParser.run([text = std::move(*line)] { return parseJsonOrDiscarded(text); });
    const Json header = co_await std::move(parsing);
    // Must come before answerFromHeader, which allocates the announced sizes: with the default
    // cap, a header announcing 1 TB is refused before any buffer is made. A total equal to the cap
    // passes.
    if (announcedBytes(header) > m_config.maxAnswerBytes)
        throw code::AnswerTooLongError(static_cast<std::size_t>(m_config.maxAnswerBytes));
    DocumentAnswer answer = answerFromHeader(header);
    for (auto& file : answer.files)
        if (!co_await worker.readInto(file.data))
            throw std::runtime_error("the worker closed its answers");
    co_return answer;
}

asio::awaitable<DocumentAnswer> DocumentWorkers::run(DocumentJob job, CancelSignal signal)
{
    auto waiting = m_turns.take(signal);
    // The turn is a local, so it is held until run() ends, by return or exception; starting a new
    // worker therefore counts against the concurrency too.
    auto turn = co_await std::move(waiting);
    auto taking = takeWorker();
    std::shared_ptr<code::SandboxProcess> worker = co_await std::move(taking);
    m_busy.push_back(worker);

    // Begins once the worker is ready, so neither the wait for a turn nor the start-up counts
    // towards jobTimeout.
    code::KillWatch watch(m_executor, worker, m_config.jobTimeout, signal);
    std::optional<std::string> overCap;
    std::optional<DocumentAnswer> answer;
    // The handlers only record what happened: co_await is not allowed inside a catch block, and
    // the worker must still leave m_busy and be killed and waited for below.
    try {
        auto exchanging = exchange(*worker, std::move(job));
        answer = co_await std::move(exchanging);
    } catch (const code::AnswerTooLongError& e) {
        overCap = "its answer was over " + megabytes(static_cast<int64_t>(e.cap()));
    } catch (const std::exception& e) {
        log::warn(DOCUMENT_WORKERS_LOG, "worker {}: {}", worker->pid(), e.what());
    }
    watch.stop();
    std::erase(m_busy, worker);

    // A refusal (ok false) is still clean and keeps its worker. An answer that arrives but finds
    // the watch timed out or cancelled is discarded with the worker.
    const bool clean = answer && !answer->breached && !watch.timedOut() && !watch.cancelled();
    if (clean) {
        // With the defaults, two jobs may end together: the first worker finds 0 < 1 and is kept,
        // the second finds 1 < 1 false and is killed.
        if (m_warm.size() < m_config.warmWorkers)
            m_warm.push_back(std::move(worker));
        else
            worker->kill();
        co_return std::move(*answer);
    }
    worker->kill();
    const int status = co_await worker->waitExit();
    // Cancelling and the deadline are asked first because both kill the worker, which would
    // otherwise be reported below as a worker that stopped by itself.
    if (watch.cancelled())
        code::throwAborted();
    if (watch.timedOut())
        throw DocumentWorkerFailure("it took longer than " + seconds(m_config.jobTimeout));
    if (overCap)
        throw DocumentWorkerFailure(*overCap);
    // An answer that gets this far can only be a breached one, as the other ways to be unclean
    // have thrown; its error text becomes the failure.
    if (answer)
        throw DocumentWorkerFailure(answer->error);
    // The worker's CPU limit is renewed for each job, so this names the allowance of one job and
    // not the worker's total.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
        throw DocumentWorkerFailure("it used more than " + std::to_string(m_config.cpuSecondsPerJob) + " s of CPU");
    co_await worker->waitDiagnosticsEnd();
    const std::string detail = worker->diagnostics();
    throw DocumentWorkerFailure("the document worker stopped (" + code::describeExit(status) + ")" +
                                (detail.empty() ? std::string() : ": " + detail));
}

} // namespace zornes::tools::documents
