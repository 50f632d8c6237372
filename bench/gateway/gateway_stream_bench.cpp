// One streamed reply of 100,000 tokens from the fake provider, read through
// the core's HTTP client and the OpenAI-style stream decoder, and through the
// whole `generate` path (model resolution, pacing, caps, charging, a token
// callback), against the same stream read with a plain Beast parser, with
// blocking reads and with asynchronous reads in a coroutine. Prints the ratio
// of each to both plain reads.

#include "gateway/stream_harness.hpp"

#include "gateway/bench_gateway.hpp"

#include "core/gateway/wire/provider_call.hpp"
#include "core/net/system_tls.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <stdexcept>

namespace {

using namespace zornes;
namespace asio = boost::asio;

fakes::FakeProvider& provider()
{
    static auto instance = bench::makeStreamingProvider();
    return *instance;
}

const std::string& requestBody()
{
    static const std::string body = R"({"model":"bench","messages":[{"role":"user","content":"go"}],"stream":true})";
    return body;
}

void BM_PlainBeastRead(benchmark::State& state)
{
    auto& fake = provider();
    for (auto _ : state) {
        std::size_t bytes = bench::readWithPlainBeast(fake.port(), requestBody());
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_PlainAsyncBeastRead(benchmark::State& state)
{
    auto& fake = provider();
    for (auto _ : state) {
        std::size_t bytes = bench::readWithPlainAsyncBeast(fake.port(), requestBody());
        benchmark::DoNotOptimize(bytes);
    }
}

/// The reply read through the client and the decoder; with a cancel signal when `state.range(0)`, as every
/// call of a run has.
void BM_StreamingClientAndWireParser(benchmark::State& state)
{
    auto& fake = provider();
    gateway::ProviderTransport transport;
    transport.label = "Bench";
    transport.baseUrl = fake.baseUrl() + "/v1";
    transport.apiKey = "sk-bench-0000000000";
    transport.remoteModelId = "bench";
    gateway::WireRequest request;
    request.messages.push_back({gateway::MessageRole::User, "go"});
    request.stream = true;
    // A reply this long needs an output ceiling to match, or its size limit ends it.
    request.maxOutputTokens = static_cast<int64_t>(bench::BENCH_TOKENS);
    const std::string expected = bench::expectedStreamText();
    for (auto _ : state) {
        asio::io_context context;
        std::size_t tokens = 0;
        gateway::WireReply reply;
        std::exception_ptr failure;
        asio::co_spawn(
            context,
            [&]() -> asio::awaitable<void> {
                net::HttpClient client(co_await asio::this_coro::executor, net::systemTlsContext());
                gateway::CallContext call;
                if (state.range(0) != 0)
                    call.signal = CancelSource::create();
                auto onText = [&](std::string_view) { ++tokens; };
                reply = co_await gateway::sendTurn(gateway::WireFamily::OpenAi, client, transport, request, onText, call);
            },
            [&](std::exception_ptr e) { failure = e; });
        context.run();
        if (failure)
            std::rethrow_exception(failure);
        if (tokens != bench::BENCH_TOKENS || reply.text != expected)
            state.SkipWithError("the stream did not arrive whole");
    }
}

void BM_GenerateWithTokenCallback(benchmark::State& state)
{
    bench::BenchGateway gateway(provider());
    const std::string expected = bench::expectedStreamText();
    for (auto _ : state) {
        std::size_t tokens = 0;
        gateway::GenerateOptions options;
        options.modelId = "gpt-5.6-luna";
        options.maxOutputTokens = static_cast<int64_t>(bench::BENCH_TOKENS);
        options.onToken = [&](std::string_view) { ++tokens; };
        options.costScope.ledgerRunId = "bench";
        bench::BenchCall call = gateway.call(std::move(options));
        if (!call.result)
            throw std::runtime_error(call.error);
        if (tokens != bench::BENCH_TOKENS || call.result->content != expected)
            state.SkipWithError("the stream did not arrive whole");
    }
}

BENCHMARK(BM_PlainBeastRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainAsyncBeastRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StreamingClientAndWireParser)->ArgName("signal")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GenerateWithTokenCallback)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter({"BM_PlainBeastRead/min_time:2.000", "BM_PlainAsyncBeastRead/min_time:2.000"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
