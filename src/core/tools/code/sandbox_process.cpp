// Starting, talking to and stopping one sandboxed child process.
#include "core/tools/code/sandbox_process.hpp"

#include "core/foundation/logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace asio = boost::asio;

namespace zornes::tools::code {

namespace {

// Forks a child with three pipes, exchanges requests and answers with it, and ends it. While the
// owner writes and reads, a detached coroutine drains the diagnostics pipe into a bounded tail.
// readLine and readInto share one answer buffer, so only one of them may be under way at a time.
// Killing only sends the signal; the exit status is collected by reap(), reached through waitExit
// or exited, or else the destructor waits for the child. From then on m_reaped keeps the old
// process id from being signalled.
constexpr const char* SANDBOX_PROCESS_LOG = "[sandbox]";
/// How much of the child's diagnostics is kept for a failure message.
constexpr std::size_t DIAGNOSTIC_TAIL_BYTES = 8 * 1024;
/// How long the diagnostics are read after the child was killed or exited.
constexpr std::chrono::seconds DIAGNOSTICS_LINGER{5};
/// Child-side descriptors are moved at or above this number before the fork,
/// so that placing them at 0 to 4 never overwrites one another.
constexpr int HIGH_FD = 16;

[[noreturn]] void throwErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

/// Closes a descriptor when it goes out of scope unless released.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : m_fd(fd) {}
    // The moved-from object is left with -1, so the descriptor is closed only once.
    OwnedFd(OwnedFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    OwnedFd& operator=(OwnedFd&&) = delete;
    ~OwnedFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

/// A close-on-exec pipe: {read end, write end}.
std::array<OwnedFd, 2> makePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throwErrno("pipe2");
    return {OwnedFd(fds[0]), OwnedFd(fds[1])};
}

/// A close-on-exec copy of `fd` at or above HIGH_FD.
OwnedFd moveHigh(const OwnedFd& fd)
{
    // F_DUPFD_CLOEXEC picks the lowest free number from HIGH_FD up: 16, or 17 if 16 is taken. The
    // original stays open with its own owner.
    int high = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, HIGH_FD);
    if (high < 0)
        throwErrno("fcntl");
    return OwnedFd(high);
}

/// Pointers into `texts` ending with a null, for execve.
std::vector<char*> pointers(const std::vector<std::string>& texts)
{
    // The pointers borrow the strings' own storage, so `texts` must outlive the result and stay
    // unchanged.
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (const auto& text : texts)
        result.push_back(const_cast<char*>(text.c_str()));
    result.push_back(nullptr);
    return result;
}

void ignoreBrokenPipes()
{
    struct sigaction current {};
    // Only the default action is replaced; a handler installed elsewhere in the process is kept.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);
}

// The message goes into the diagnostics pipe, so the parent reads it like the child's other
// output, followed by exit code 127.
void childFail(int fd, const char* message)
{
    // Only async-signal-safe calls between fork and exec.
    ssize_t ignored = ::write(fd, message, std::strlen(message));
    (void)ignored;
    ::_exit(127);
}

} // namespace

std::string describeExit(int status)
{
    // A raw wait status of 9 gives "killed by signal 9", and 256 gives "exit code 1", as the exit
    // code sits in the second byte.
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

void throwAborted()
{
    throw boost::system::system_error(asio::error::operation_aborted);
}

AnswerTooLongError::AnswerTooLongError(std::size_t cap)
    : std::runtime_error("the answer was over " + std::to_string(cap / (1024 * 1024)) + " MB"), m_cap(cap)
{
}

// ---------------------------------------------------------------- starting

std::shared_ptr<SandboxProcess> SandboxProcess::spawn(const asio::any_io_executor& executor,
                                                      const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& env, uid_t dropToUid,
                                                      std::size_t maxAnswerLine)
{
    // Without this check execve would be given a null program path.
    if (argv.empty())
        throw std::system_error(EINVAL, std::generic_category(), "no program to start");
    ignoreBrokenPipes();
    auto requests = makePipe();
    auto answers = makePipe();
    auto diagnostics = makePipe();
    OwnedFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull.get() < 0)
        throwErrno("open /dev/null");
    OwnedFd childIn = moveHigh(requests[0]);
    OwnedFd childOut = moveHigh(answers[1]);
    OwnedFd childErr = moveHigh(diagnostics[1]);
    OwnedFd childNull = moveHigh(devNull);
    // Both pointer arrays are built before the fork, because allocating memory in the child of a
    // multithreaded process could deadlock.
    auto args = pointers(argv);
    auto envp = pointers(env);
    bool dropRoot = ::geteuid() == 0;

    pid_t pid = ::fork();
    if (pid < 0)
        throwErrno("fork");
    if (pid == 0) {
        ::setsid();
        ::signal(SIGPIPE, SIG_DFL);
        // The order matters: once setuid has given up root, the groups could no longer be changed.
        // `dropToUid` serves as the group id too.
        if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(dropToUid) != 0 || ::setuid(dropToUid) != 0))
            childFail(childErr.get(), "cannot leave the root user for the sandbox\n");
        // dup2 clears close-on-exec on the copies, so 0 to 4 survive execve. Standard output and
        // standard error both go to the diagnostics pipe, which leaves fd 4 for answers alone.
        if (::dup2(childNull.get(), 0) < 0 || ::dup2(childErr.get(), 1) < 0 || ::dup2(childErr.get(), 2) < 0 ||
            ::dup2(childIn.get(), 3) < 0 || ::dup2(childOut.get(), 4) < 0)
            childFail(childErr.get(), "cannot set up the sandbox's descriptors\n");
        ::syscall(SYS_close_range, 5U, ~0U, 0U);
        ::execve(args[0], args.data(), envp.data());
        // execve returns only on failure. By now every descriptor from 5 up is closed, childErr
        // included, so the message goes through fd 2.
        childFail(2, "cannot start the sandbox program (is bubblewrap installed?)\n");
    }

    // The child has not been reaped yet, so its id cannot have passed to another process.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // kill and waitpid may overwrite errno, so the cause is saved first.
        int saved = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::system_error(saved, std::generic_category(), "pidfd_open");
    }
    // The process object takes over the parent's three pipe ends. The OwnedFd objects close the
    // child's ends when this function returns; if a copy of the answers' write end stayed open
    // here, readLine would never see the end of the pipe.
    std::shared_ptr<SandboxProcess> process(new SandboxProcess(
        executor, pid, pidfd, requests[1].release(), answers[0].release(), diagnostics[0].release(), maxAnswerLine));
    // Draining starts at once, so a child that prints a lot does not block on a full pipe.
    asio::co_spawn(executor, process->drainDiagnostics(), asio::detached);
    return process;
}

// The answer buffer holds one byte more than the cap, which leaves room for the newline of a line
// of exactly the cap's length. m_diagnosticsEnd never expires by itself and serves as an event.
SandboxProcess::SandboxProcess(const asio::any_io_executor& executor, pid_t pid, int pidfd, int requests,
                               int answers, int diagnostics, std::size_t maxAnswerLine)
    : m_pid(pid), m_exitWatch(executor, pidfd), m_requests(executor, requests), m_answers(executor, answers),
      m_diagnostics(executor, diagnostics), m_maxAnswerLine(maxAnswerLine), m_answerBuffer(maxAnswerLine + 1),
      m_diagnosticsEnd(executor, asio::steady_timer::time_point::max()), m_diagnosticsLinger(executor)
{
}

SandboxProcess::~SandboxProcess()
{
    // Reaping here keeps a killed child from staying behind as a zombie.
    if (!m_reaped) {
        signalKill();
        ::waitpid(m_pid, nullptr, 0); // a killed child is gone at once
    }
}

// ---------------------------------------------------------------- talking

asio::awaitable<void> SandboxProcess::writeLine(std::string line)
{
    // `line` is the coroutine's own copy, so the buffer stays valid until the whole write is done.
    line.push_back('\n');
    co_await asio::async_write(m_requests, asio::buffer(line), asio::use_awaitable);
}

asio::awaitable<void> SandboxProcess::writeBytes(const std::vector<uint8_t>& bytes)
{
    // The bytes are not copied, so the caller must keep them alive and unchanged until this
    // completes.
    co_await asio::async_write(m_requests, asio::buffer(bytes), asio::use_awaitable);
}

asio::awaitable<std::optional<std::string>> SandboxProcess::readLine()
{
    boost::system::error_code ec;
    // The read may take in more than one line. What follows the newline stays in m_answerBuffer
    // for the next readLine or readInto.
    std::size_t length =
        co_await asio::async_read_until(m_answers, m_answerBuffer, '\n', asio::redirect_error(asio::use_awaitable, ec));
    // Text after the last newline is dropped when the child closes its end.
    if (ec == asio::error::eof)
        co_return std::nullopt;
    if (ec == asio::error::not_found) {
        // The buffer is full and holds no line end: the child is stopped, not read further.
        kill();
        m_answerBuffer.consume(m_answerBuffer.size());
        throw AnswerTooLongError(m_maxAnswerLine);
    }
    if (ec)
        throw boost::system::system_error(ec);
    // `length` counts the newline: for "ok\n" it is 3, so two characters are copied and three
    // consumed.
    std::string line(asio::buffers_begin(m_answerBuffer.data()),
                     asio::buffers_begin(m_answerBuffer.data()) + static_cast<std::ptrdiff_t>(length - 1));
    m_answerBuffer.consume(length);
    co_return line;
}

asio::awaitable<bool> SandboxProcess::readInto(std::vector<uint8_t>& bytes)
{
    // Bytes that arrived together with the announcing line are taken first. With 10 wanted and 4
    // buffered, the pipe read below asks for the other 6.
    const std::size_t buffered = std::min(bytes.size(), m_answerBuffer.size());
    asio::buffer_copy(asio::buffer(bytes), m_answerBuffer.data(), buffered);
    m_answerBuffer.consume(buffered);
    if (buffered == bytes.size())
        co_return true;
    boost::system::error_code ec;
    co_await asio::async_read(m_answers, asio::buffer(bytes.data() + buffered, bytes.size() - buffered),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof)
        co_return false;
    if (ec)
        throw boost::system::system_error(ec);
    co_return true;
}

asio::awaitable<void> SandboxProcess::drainDiagnostics()
{
    // This reference keeps the object alive until the pipe ends, even if its owner has let go.
    auto self = shared_from_this();
    std::array<char, 4096> chunk{};
    for (;;) {
        boost::system::error_code ec;
        std::size_t read = co_await m_diagnostics.async_read_some(asio::buffer(chunk),
                                                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // The flag is set before the waiters are woken, as they check it again and would
            // otherwise go back to waiting.
            m_diagnosticsEnded = true;
            m_diagnosticsEnd.cancel();
            co_return;
        }
        std::string_view text(chunk.data(), read);
        log::warn(SANDBOX_PROCESS_LOG, "worker: {}", text);
        m_diagnosticTail.append(text);
        // The oldest bytes go first: 8192 kept plus 100 new ones drops the first 100.
        if (m_diagnosticTail.size() > DIAGNOSTIC_TAIL_BYTES)
            m_diagnosticTail.erase(0, m_diagnosticTail.size() - DIAGNOSTIC_TAIL_BYTES);
    }
}

asio::awaitable<void> SandboxProcess::waitDiagnosticsEnd()
{
    auto self = shared_from_this();
    // The flag also covers a pipe that ended before this call, when no further cancel would come.
    while (!m_diagnosticsEnded) {
        boost::system::error_code ec;
        co_await m_diagnosticsEnd.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

std::string SandboxProcess::diagnostics() const
{
    auto first = m_diagnosticTail.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    auto last = m_diagnosticTail.find_last_not_of(" \t\r\n");
    return m_diagnosticTail.substr(first, last - first + 1);
}

// ---------------------------------------------------------------- stopping

void SandboxProcess::kill()
{
    // After reaping, the system may give the id to an unrelated process, so no signal may be sent
    // to it.
    if (m_reaped)
        return;
    signalKill();
    endDiagnosticsSoon();
}

// The negative id reaches the group the child leads after setsid. If the child has not got that
// far, no such group exists yet, and the second call reaches it directly.
void SandboxProcess::signalKill()
{
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
}

void SandboxProcess::endDiagnosticsSoon()
{
    if (m_diagnosticsEnded)
        return;
    // Setting a new expiry cancels an earlier wait, whose handler then returns on its error code.
    // A kill followed by a reap thus restarts the five seconds.
    m_diagnosticsLinger.expires_after(DIAGNOSTICS_LINGER);
    // The weak pointer keeps this timer from prolonging the object's life.
    m_diagnosticsLinger.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self)
            return;
        boost::system::error_code ignored;
        // Closing the pipe makes the pending read fail, which ends drainDiagnostics and wakes
        // waitDiagnosticsEnd.
        self->m_diagnostics.close(ignored);
    });
}

bool SandboxProcess::reap()
{
    if (m_reaped)
        return true;
    int status = 0;
    pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for. It counts as exited, and the status
    // stays 0.
    if (done == m_pid || (done < 0 && errno == ECHILD)) {
        m_reaped = true;
        m_status = status;
        endDiagnosticsSoon();
    }
    return m_reaped;
}

asio::awaitable<int> SandboxProcess::waitExit()
{
    auto self = shared_from_this();
    // A pidfd becomes readable when its process exits. Trying reap() first returns at once for a
    // child that is already gone.
    while (!reap())
        co_await m_exitWatch.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    co_return m_status;
}

// ---------------------------------------------------------------- watching

KillWatch::KillWatch(const asio::any_io_executor& executor, const std::shared_ptr<SandboxProcess>& process,
                     std::chrono::milliseconds timeout, const CancelSignal& signal)
    : m_deadline(executor, timeout)
{
    std::weak_ptr<SandboxProcess> watched = process;
    // The handlers share m_state rather than pointing at the watch, so one that runs after the
    // watch is destroyed still has valid flags to write. The weak pointer lets the process go
    // before the deadline.
    m_deadline.async_wait([state = m_state, watched](const boost::system::error_code& ec) {
        if (ec)
            return;
        state->timedOut = true;
        if (auto alive = watched.lock())
            alive->kill();
    });
    if (!signal)
        return;
    m_registration = signal->onCancel([state = m_state, watched](const std::string&) {
        state->cancelled = true;
        if (auto alive = watched.lock())
            alive->kill();
    });
    // Covers a signal that was cancelled before this watch was made.
    if (signal->cancelled()) {
        m_state->cancelled = true;
        process->kill();
    }
}

void KillWatch::stop()
{
    // The flags are left as they are, so timedOut() and cancelled() can still be asked after
    // stopping.
    m_deadline.cancel();
    m_registration.reset();
}

} // namespace zornes::tools::code
