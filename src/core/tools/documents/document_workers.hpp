#pragma once
// The document workers: outside documents (PDF text, split and merge, OCR,
// image decoding) are parsed in a child process of our own under the same
// bubblewrap sandbox as Python (no network, an address-space cap, CPU seconds
// per job), with a deadline per job. A job past a limit, cancelled, or whose
// answer is over its caps kills its worker at once; the worker never parses
// in this process, and a sandbox that cannot start fails the job with the
// reason. A worker that answered within its limits is kept warm for the next
// job (a few at most); at most `concurrency` jobs run at once, the rest wait
// their turn. Core thread only: the answer's header is parsed on a thread of
// its own, and the files' bytes only pass through.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/turn_queue.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/tools/code/python_sandbox.hpp"
#include "core/tools/documents/document_job.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zornes::tools::code {
class SandboxProcess;
}

namespace zornes::tools::documents {

/// A job ended without the operation's own answer; `what()` says why, in words that follow the tool's
/// failure ("it took longer than 60 s", "the document sandbox could not start: ...").
class DocumentWorkerFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DocumentWorkerConfig {
    std::string bubblewrap = "/usr/bin/bwrap";
    /// The worker program; the one built beside this library when empty.
    std::string program;
    /// Read-only files the program needs from outside /usr (its own shared libraries in a build tree).
    std::vector<std::string> programFiles;
    code::SandboxLimits sandbox = [] {
        code::SandboxLimits limits;
        limits.addressSpaceBytes = int64_t{1} * 1024 * 1024 * 1024;
        limits.processes = 64;
        // The image engine keeps scratch files of large images in /tmp.
        limits.fileSizeBytes = int64_t{64} * 1024 * 1024;
        limits.tmpBytes = int64_t{64} * 1024 * 1024;
        limits.scratchBytes = int64_t{16} * 1024 * 1024;
        limits.sharedMemoryBytes = int64_t{16} * 1024 * 1024;
        return limits;
    }();
    /// CPU seconds of one job; the kernel ends a worker past them.
    int64_t cpuSecondsPerJob = 60;
    /// Wall-clock time of one job.
    std::chrono::milliseconds jobTimeout{60'000};
    /// How long a new worker may take to say it is ready.
    std::chrono::milliseconds startTimeout{15'000};
    uid_t sandboxUidForRoot = 65534;
    /// The longest answer header, and the bytes of all the files of one answer.
    std::size_t maxAnswerLine = 64 * 1024 * 1024;
    int64_t maxAnswerBytes = int64_t{512} * 1024 * 1024;
    std::size_t concurrency = 2;
    /// Workers kept warm between jobs.
    std::size_t warmWorkers = 1;
};

/// The worker program built with this library and the files it needs from the build tree.
DocumentWorkerConfig defaultDocumentWorkerConfig();

/// The bubblewrap command line of the worker; as root its files are bound from copies the sandbox's user can
/// read. Throws when such a copy cannot be made.
std::vector<std::string> documentWorkerCommand(const DocumentWorkerConfig& config);

class DocumentWorkers {
public:
    DocumentWorkers(boost::asio::any_io_executor executor, DocumentWorkerConfig config = defaultDocumentWorkerConfig());
    /// Kills every worker.
    ~DocumentWorkers();

    DocumentWorkers(const DocumentWorkers&) = delete;
    DocumentWorkers& operator=(const DocumentWorkers&) = delete;

    /// Runs `job` in a worker. Answers the operation's value and files, or its refusal (`ok` false);
    /// throws DocumentWorkerFailure when the worker breached a limit or could not start, and
    /// boost::system::system_error(operation_aborted) when `signal` cancelled it.
    boost::asio::awaitable<DocumentAnswer> run(DocumentJob job, CancelSignal signal = nullptr);

    const DocumentWorkerConfig& config() const { return m_config; }
    /// How many workers were started so far, and the process ids of the warm ones and of those at work.
    int workerStarts() const { return m_workerStarts; }
    std::vector<pid_t> warmWorkerPids() const;
    std::vector<pid_t> busyWorkerPids() const;

private:
    boost::asio::awaitable<std::shared_ptr<code::SandboxProcess>> takeWorker();
    boost::asio::awaitable<std::shared_ptr<code::SandboxProcess>> startWorker();
    boost::asio::awaitable<DocumentAnswer> exchange(code::SandboxProcess& worker, DocumentJob job);

    boost::asio::any_io_executor m_executor;
    DocumentWorkerConfig m_config;
    std::vector<std::shared_ptr<code::SandboxProcess>> m_warm;
    std::vector<std::shared_ptr<code::SandboxProcess>> m_busy;
    TurnQueue m_turns;
    int m_workerStarts = 0;
    /// Last, so it stops (finishing a parse under way) before the rest goes.
    core::WorkerPool m_headerParser;
};

} // namespace zornes::tools::documents
