#pragma once
// One child process of the code runtimes and the document worker, started
// through the sandbox command: it reads requests on its fd 3 and writes
// answers on its fd 4 (lines, and raw bytes a line announced); its stdout and
// stderr are collected (the last few KiB) for a failure message and logged.
// An answer line longer than the cap kills the child and fails the read. Its
// exit is watched through a pidfd, so no wait blocks the thread. Once the
// child is killed or has exited, its diagnostics are read for a few seconds
// more: a process it left behind in a session of its own (out of reach of the
// kill) may hold the pipe open, and must not keep this object, its pipes and
// its reader alive. Owned by one runtime; core thread only.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include "core/foundation/cancel_source.hpp"

#include <chrono>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <cstdint>
#include <vector>

namespace zornes::tools::code {

/// The longest answer line taken by default.
inline constexpr std::size_t DEFAULT_MAX_ANSWER_LINE = 64 * 1024 * 1024;

/// An answer line went past the cap: the child was killed.
class AnswerTooLongError : public std::runtime_error {
public:
    explicit AnswerTooLongError(std::size_t cap);
    std::size_t cap() const { return m_cap; }

private:
    std::size_t m_cap;
};

/// A wait status in words: "killed by signal 9", "exit code 1".
std::string describeExit(int status);

/// What a cancelled run or job throws (operation_aborted).
[[noreturn]] void throwAborted();

class SandboxProcess : public std::enable_shared_from_this<SandboxProcess> {
public:
    /// Starts `argv` (argv[0] an absolute path) with exactly `env`. When this
    /// process is root, the child first becomes `dropToUid` (so the sandbox
    /// runs as an ordinary user). Writing to a child that died then fails with
    /// EPIPE instead of ending this process. Throws std::system_error when it cannot start.
    static std::shared_ptr<SandboxProcess> spawn(const boost::asio::any_io_executor& executor,
                                                 const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& env, uid_t dropToUid,
                                                 std::size_t maxAnswerLine = DEFAULT_MAX_ANSWER_LINE);
    ~SandboxProcess();

    SandboxProcess(const SandboxProcess&) = delete;
    SandboxProcess& operator=(const SandboxProcess&) = delete;

    /// Writes one line (a newline is added).
    boost::asio::awaitable<void> writeLine(std::string line);
    /// Writes bytes as they are.
    boost::asio::awaitable<void> writeBytes(const std::vector<uint8_t>& bytes);
    /// The next line without its newline; none once the child closed its end.
    /// Throws AnswerTooLongError (the child killed) past the line cap.
    boost::asio::awaitable<std::optional<std::string>> readLine();
    /// Fills `bytes` with what follows what was read so far; false when the child closed its end first.
    boost::asio::awaitable<bool> readInto(std::vector<uint8_t>& bytes);
    /// Kills the child's whole process group at once; safe to call twice.
    void kill();
    /// Waits until the child has exited and been reaped; its wait status.
    boost::asio::awaitable<int> waitExit();

    /// Waits until the child's diagnostics pipe has closed (all it wrote is read).
    boost::asio::awaitable<void> waitDiagnosticsEnd();

    pid_t pid() const { return m_pid; }
    /// Whether the child has exited (reaping it when it has).
    bool exited() { return reap(); }
    /// The wait status once exited.
    int exitStatus() const { return m_status; }
    /// The last diagnostics the child wrote, trimmed.
    std::string diagnostics() const;

private:
    SandboxProcess(const boost::asio::any_io_executor& executor, pid_t pid, int pidfd, int requests, int answers,
                   int diagnostics, std::size_t maxAnswerLine);
    boost::asio::awaitable<void> drainDiagnostics();
    bool reap();
    void signalKill();
    /// Stops reading the diagnostics a while after the child ended.
    void endDiagnosticsSoon();

    pid_t m_pid;
    bool m_reaped = false;
    int m_status = 0;
    boost::asio::posix::stream_descriptor m_exitWatch;
    boost::asio::posix::stream_descriptor m_requests;
    boost::asio::posix::stream_descriptor m_answers;
    boost::asio::posix::stream_descriptor m_diagnostics;
    std::size_t m_maxAnswerLine;
    boost::asio::streambuf m_answerBuffer;
    std::string m_diagnosticTail;
    bool m_diagnosticsEnded = false;
    boost::asio::steady_timer m_diagnosticsEnd;
    boost::asio::steady_timer m_diagnosticsLinger;
};

/// Kills a child at its deadline or when `signal` is cancelled, whichever comes first, until stopped
/// (or destroyed); says which of the two happened.
class KillWatch {
public:
    KillWatch(const boost::asio::any_io_executor& executor, const std::shared_ptr<SandboxProcess>& process,
              std::chrono::milliseconds timeout, const CancelSignal& signal);
    ~KillWatch() { stop(); }
    KillWatch(const KillWatch&) = delete;
    KillWatch& operator=(const KillWatch&) = delete;

    void stop();
    bool timedOut() const { return m_state->timedOut; }
    bool cancelled() const { return m_state->cancelled; }

private:
    struct State {
        bool timedOut = false;
        bool cancelled = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    boost::asio::steady_timer m_deadline;
    CancelSource::Registration m_registration;
};

} // namespace zornes::tools::code
