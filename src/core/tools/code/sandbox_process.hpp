#pragma once
// One child process of the code runtimes, started through the sandbox
// command: it reads requests on its fd 3 and writes answers on its fd 4, one
// JSON line each; its stdout and stderr are collected (the last few KiB) for
// a failure message and logged. Its exit is watched through a pidfd, so no
// wait blocks the thread. Owned by one runtime; core thread only.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zornes::tools::code {

class SandboxProcess : public std::enable_shared_from_this<SandboxProcess> {
public:
    /// Starts `argv` (argv[0] an absolute path) with exactly `env`. When this
    /// process is root, the child first becomes `dropToUid` (so the sandbox
    /// runs as an ordinary user). Throws std::system_error when it cannot start.
    static std::shared_ptr<SandboxProcess> spawn(const boost::asio::any_io_executor& executor,
                                                 const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& env, uid_t dropToUid);
    ~SandboxProcess();

    SandboxProcess(const SandboxProcess&) = delete;
    SandboxProcess& operator=(const SandboxProcess&) = delete;

    /// Writes one line (a newline is added).
    boost::asio::awaitable<void> writeLine(std::string line);
    /// The next line without its newline; none once the child closed its end.
    boost::asio::awaitable<std::optional<std::string>> readLine();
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
                   int diagnostics);
    boost::asio::awaitable<void> drainDiagnostics();
    bool reap();

    pid_t m_pid;
    bool m_reaped = false;
    int m_status = 0;
    boost::asio::posix::stream_descriptor m_exitWatch;
    boost::asio::posix::stream_descriptor m_requests;
    boost::asio::posix::stream_descriptor m_answers;
    boost::asio::posix::stream_descriptor m_diagnostics;
    boost::asio::streambuf m_answerBuffer;
    std::string m_diagnosticTail;
    bool m_diagnosticsEnded = false;
    boost::asio::steady_timer m_diagnosticsEnd;
};

} // namespace zornes::tools::code
