// The chunked engine's CPU time per chunk and the memory a chain holds, with a
// model that answers at once: every chunk reply is a full chunk of text (the
// configured chunk size × 4 characters) ending in a state checkpoint, so each
// chunk is read, cleaned, estimated, carried over and published to the
// progress store. The last chunk completes and a reflection closes the chain.
// Memory: peak and retained heap bytes while the chain runs and once its
// record and text are returned.

#include "core/chunked/markovian_engine.hpp"
#include "core/foundation/logger.hpp"

#include "common/counting_allocator.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>

namespace zornes::chunked {
namespace {

using bench::g_live;
using bench::g_peak;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

/// A model that answers at once: full chunks with a checkpoint, the last one complete.
/// The text of one chunk, made once per size so the model's own work is not measured.
std::shared_ptr<const std::string> chunkBody(int64_t chunkSize)
{
    auto body = std::make_shared<std::string>();
    const std::string sentence = "The section explains one more part of the design in plain words. ";
    while (static_cast<int64_t>(body->size() + sentence.size()) < chunkSize * 4 - 200)
        *body += sentence;
    return body;
}

ChunkGenerate instantModel(int64_t chunks, std::shared_ptr<const std::string> body)
{
    auto counter = std::make_shared<int64_t>(0);
    return [counter, chunks, body](ChunkRequest request) -> boost::asio::awaitable<ChunkReply> {
        if (request.prompt.find("Produce chunk ") == std::string::npos)
            co_return ChunkReply{"Synthesis of the chain.", std::nullopt};
        const int64_t k = ++*counter;
        std::string reply = *body;
        reply += "\n[STATE_CHECKPOINT]\nStep " + std::to_string(k) + " written; the next section is open; keep the chosen schema.";
        if (k == chunks)
            reply += "\n[TASK_COMPLETE]";
        co_return ChunkReply{std::move(reply), std::string("instant-model")};
    };
}

MarkovianOutcome runChain(int64_t chunks, int64_t chunkSize, std::shared_ptr<const std::string> body)
{
    boost::asio::io_context io;
    Sources sources = Sources::system();
    MarkovianProgress progress(io.get_executor(), sources);
    MarkovianOptions options;
    options.goal = "Write the design document of a suspension bridge.";
    options.modelId = "instant-model";
    options.config = Json{{"chunkSize", chunkSize}, {"maxChunks", chunks}};
    std::optional<MarkovianOutcome> outcome;
    boost::asio::co_spawn(io, runMarkovianEngine(instantModel(chunks, std::move(body)), std::move(options), progress, sources),
                          [&](std::exception_ptr error, MarkovianOutcome value) {
                              if (error)
                                  std::rethrow_exception(error);
                              outcome = std::move(value);
                          });
    io.run();
    return std::move(*outcome);
}

void BM_ChunkCost(benchmark::State& state)
{
    log::setSink([](const log::LogLine&) {});
    const int64_t chunks = state.range(0);
    const int64_t chunkSize = state.range(1);
    double cpu = 0;
    int64_t peak = 0;
    int64_t retained = 0;
    const auto body = chunkBody(chunkSize);
    for (auto _ : state) {
        const int64_t before = g_live.load();
        g_peak = before;
        const double start = threadCpuSeconds();
        MarkovianOutcome outcome = runChain(chunks, chunkSize, body);
        cpu += threadCpuSeconds() - start;
        peak = std::max(peak, g_peak.load() - before);
        retained = g_live.load() - before;
        if (static_cast<int64_t>(outcome.run.chunks.size()) != chunks)
            state.SkipWithError("the chain did not reach its length");
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["cpu_us_per_chunk"] = cpu / static_cast<double>(state.iterations()) / static_cast<double>(chunks) * 1e6;
    state.counters["peak_KiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["retained_KiB"] = static_cast<double>(retained) / 1024.0;
}

// Chains of 1, 12 (the default) and 32 chunks (the most the settings allow) of 1,000 and 8,000 tokens.
BENCHMARK(BM_ChunkCost)->ArgsProduct({{1, 12, 32}, {1000, 8000}})->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zornes::chunked

BENCHMARK_MAIN();
