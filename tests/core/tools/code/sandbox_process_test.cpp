// A child process of the sandbox that leaves a process behind in a session of
// its own, holding the child's diagnostics pipe open: once the child is gone,
// reading its diagnostics ends anyway, so nothing is kept waiting on it.

#include "core/tools/code/sandbox_process.hpp"

#include "fakes/run_async.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>

namespace asio = boost::asio;

namespace zornes::tools::code {
namespace {

TEST(SandboxProcess, AProcessLeftBehindHoldingTheDiagnosticsKeepsNothingWaiting)
{
    pid_t leftBehind = 0;
    // Run until no work is left: a diagnostics read still pending would keep it running.
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        auto child = SandboxProcess::spawn(executor, {"/bin/sh", "-c", "setsid sleep 600 & echo $! >&4; exit 0"},
                                           {"PATH=/usr/bin:/bin"}, ::getuid());
        auto reading = child->readLine();
        auto line = co_await std::move(reading);
        EXPECT_TRUE(line);
        leftBehind = line ? std::stoi(*line) : 0;
        auto exiting = child->waitExit();
        EXPECT_EQ(co_await std::move(exiting), 0);
        auto draining = child->waitDiagnosticsEnd();
        co_await std::move(draining);
        EXPECT_EQ(::kill(leftBehind, 0), 0) << "the process left behind still holds the pipe";
    });
    ASSERT_GT(leftBehind, 0);
    ::kill(leftBehind, SIGKILL);
}

} // namespace
} // namespace zornes::tools::code
