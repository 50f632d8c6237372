// The core thread's longest stretch while the merge looks for contradictions:
// 64 variants, the first carrying a large text (16 or 64 KiB), the others 4 KiB
// each, with the statement work on the caller's thread (0) or a worker pool (1).
// A ticker coroutine on the same io_context re-posts itself; the widest gap
// between two of its turns is how long the core answered nothing.

#include "core/engine/zorne_merger.hpp"
#include "core/foundation/worker_pool.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace zornes::engine {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::string prose(size_t bytes, int seed)
{
    const std::vector<std::string> sentences = {seed % 2 ? "The cache is not enabled by default in production. " : "The cache is enabled by default in production. ",
        "The request latency is 120 ms under load for most users. ", "The writes are not synchronous here always. ",
        "A second replica takes over when the primary fails. ", "The index is rebuilt every night at 3 o'clock. "};
    std::string text;
    for (size_t i = static_cast<size_t>(seed); text.size() < bytes; ++i)
        text += sentences[i % sentences.size()];
    return text;
}

std::vector<Artifact> variants(size_t largeBytes)
{
    std::vector<Artifact> artifacts;
    for (int i = 0; i < 64; ++i)
        artifacts.push_back(Artifact{"art-" + std::to_string(i), "task-" + std::to_string(i), "markdown",
            prose(i == 0 ? largeBytes : 4096, i), std::nullopt, 1});
    return artifacts;
}

void BM_ContradictionCoreStretch(benchmark::State& state)
{
    std::vector<Artifact> artifacts = variants(static_cast<size_t>(state.range(0)) << 10);
    std::vector<const Artifact*> pointers;
    for (const auto& artifact : artifacts)
        pointers.push_back(&artifact);
    core::WorkerPool pool(1);
    core::WorkerPool* workers = state.range(1) ? &pool : nullptr;
    double widest = 0;
    size_t found = 0;
    for (auto _ : state) {
        asio::io_context io;
        bool done = false;
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            auto last = Clock::now();
            while (!done) {
                co_await asio::post(io, asio::use_awaitable);
                auto now = Clock::now();
                widest = std::max(widest, std::chrono::duration<double, std::milli>(now - last).count());
                last = now;
            }
        }, asio::detached);
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            found = (co_await findContradictions(pointers, ZorneMerger().getSimilarityFn(), workers)).size();
            done = true;
        }, asio::detached);
        io.run();
    }
    state.counters["widest_core_gap_ms"] = widest;
    state.counters["pairs"] = static_cast<double>(found);
}

BENCHMARK(BM_ContradictionCoreStretch)->Args({16, 0})->Args({16, 1})->Args({64, 0})->Args({64, 1})->Args({1024, 1})->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace zornes::engine
