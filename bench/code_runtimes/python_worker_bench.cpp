// The Python worker's warm call latency: a trivial run in the persistent
// sandboxed worker against starting a bare `python3 -c pass` each time; and
// the first run of a fresh runtime, which starts the worker (what the first
// Python run after launch costs). Prints the medians and the ratio.
// Usage: python_worker_bench [runs]
#include "common/timing.hpp"
#include "core/tools/code/python_runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace asio = boost::asio;
using zornes::bench::Clock;
using zornes::bench::median;
using zornes::bench::millisSince;
using zornes::tools::code::PythonRuntime;
using zornes::tools::code::PythonRuntimeConfig;

namespace {

/// One start of the interpreter with nothing to do, waited for.
double bareStart()
{
    char python[] = "/usr/bin/python3";
    char flag[] = "-c";
    char body[] = "pass";
    char* argv[] = {python, flag, body, nullptr};
    auto started = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, python, nullptr, nullptr, argv, environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return millisSince(started);
}

/// One trivial run, timed; a failed one ends the benchmark. On a runtime whose worker has not started yet,
/// the start is included.
asio::awaitable<double> timedRun(PythonRuntime& python)
{
    auto started = Clock::now();
    auto running = python.execute("1 + 1", {}, nullptr);
    auto result = co_await std::move(running);
    if (!result.success) {
        std::fprintf(stderr, "run failed: %s\n", result.error.c_str());
        std::exit(1);
    }
    co_return millisSince(started);
}

asio::awaitable<std::vector<double>> warmRuns(PythonRuntime& python, int runs)
{
    co_await python.initialize();
    std::vector<double> times;
    for (int i = 0; i < runs + 1; ++i) {
        double took = co_await timedRun(python);
        if (i > 0) // the first run after the start is not warm yet
            times.push_back(took);
    }
    co_return times;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 50;
    std::vector<double> bare;
    for (int i = 0; i < runs; ++i)
        bare.push_back(bareStart());

    asio::io_context context;
    PythonRuntimeConfig config;
    std::vector<double> warm;
    {
        PythonRuntime python(context.get_executor(), config);
        asio::co_spawn(context, warmRuns(python, runs), [&](std::exception_ptr failure, std::vector<double> times) {
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "the worker failed: %s\n", e.what());
                }
                std::exit(1);
            }
            warm = std::move(times);
            context.stop();
        });
        context.run();
    }
    std::vector<double> first;
    for (int i = 0; i < std::min(runs, 10); ++i) {
        asio::io_context fresh;
        PythonRuntime python(fresh.get_executor(), config);
        asio::co_spawn(fresh, timedRun(python), [&](std::exception_ptr failure, double took) {
            if (failure)
                std::exit(1);
            first.push_back(took);
            fresh.stop();
        });
        fresh.run();
    }
    double warmMedian = median(warm);
    double bareMedian = median(bare);
    std::printf("runs: %d\n", runs);
    std::printf("warm sandboxed run (median): %.3f ms\n", warmMedian);
    std::printf("bare python3 -c pass (median): %.3f ms\n", bareMedian);
    std::printf("warm run / bare start: %.4f\n", warmMedian / bareMedian);
    std::printf("first run of a fresh runtime, worker start included (median of %zu): %.3f ms\n", first.size(),
                median(first));
    return 0;
}
