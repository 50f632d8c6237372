#pragma once
// Small helpers the code runtimes' workers share: a child's wait status in
// words, writing to a dead worker failing as EPIPE, and a cancelled run's
// exception. Any thread.

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <csignal>
#include <string>
#include <sys/wait.h>

namespace zornes::tools::code {

/// "killed by signal 9", "exit code 1".
inline std::string describeExit(int status)
{
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

/// Writing to a worker that died must fail with EPIPE, not end this process.
inline void ignoreBrokenPipes()
{
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);
}

/// What a cancelled run throws.
[[noreturn]] inline void throwAborted()
{
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

} // namespace zornes::tools::code
