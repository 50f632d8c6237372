#pragma once
// The pieces of the gateway's streaming benchmark, for reuse by later
// benchmarks of the same stream (through `generate`, for example): a fake
// provider that answers every chat-completions request with one long
// OpenAI-style event stream of a given number of tokens, the baseline reader
// that takes the same stream with nothing but Beast (blocking, and
// asynchronous in a coroutine), and a reporter that
// prints how much slower each benchmark is than the baseline.

#include "fakes/fake_provider.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zornes::bench {

/// Tokens of the benchmark's reply.
inline constexpr std::size_t BENCH_TOKENS = 100'000;
/// The token text; every event carries one.
inline constexpr const char* BENCH_TOKEN = "tok ";
/// Where the stream is served, under the fake's base URL.
inline constexpr const char* BENCH_PATH = "/v1/chat/completions";

/// A fake provider that serves the long stream for every chat-completions request.
std::unique_ptr<fakes::FakeProvider> makeStreamingProvider(std::size_t tokens = BENCH_TOKENS);

/// The text the stream carries in total.
std::string expectedStreamText(std::size_t tokens = BENCH_TOKENS);

/// POSTs to the fake and reads the streamed body with a plain Beast parser,
/// piece by piece; returns the body's byte count. Blocks the calling thread.
std::size_t readWithPlainBeast(uint16_t port, const std::string& body);

/// The same read with Beast's asynchronous reads awaited in a coroutine on a
/// fresh io_context: what any non-blocking client pays per read, and nothing
/// more. Runs the context on the calling thread.
std::size_t readWithPlainAsyncBeast(uint16_t port, const std::string& body);

/// Console output plus, at the end, each benchmark's wall and CPU time over each named baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<std::string> baselineNames) : m_baselines(std::move(baselineNames)) {}

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    std::vector<std::string> m_baselines;
    std::map<std::string, double> m_realTimes;
    std::map<std::string, double> m_cpuTimes;
};

} // namespace zornes::bench
