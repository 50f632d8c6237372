/*
 * Builds a fake provider around one long scripted event stream and reads it back with bare Beast,
 * once blocking and once in a coroutine. Both readers send the same request and run the same loop:
 * point the parser at a 64 KB chunk, read some, count what was filled. The reporter works apart
 * from them, gathering times as runs finish and printing ratios once all are done.
 */
#include "gateway/stream_harness.hpp"

#include "fakes/provider_replies.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <vector>

namespace zornes::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

std::unique_ptr<fakes::FakeProvider> makeStreamingProvider(std::size_t tokens)
{
    auto provider = std::make_unique<fakes::FakeProvider>();
    std::vector<std::string> pieces(tokens, BENCH_TOKEN);
    provider->setDefault("/chat/completions", fakes::openAiChatStream(pieces, fakes::FakeUsage{12, static_cast<int64_t>(tokens)}));
    return provider;
}

std::string expectedStreamText(std::size_t tokens)
{
    std::string text;
    // 100,000 tokens of 4 characters reserve 400,000 bytes, so the loop never reallocates.
    text.reserve(tokens * std::char_traits<char>::length(BENCH_TOKEN));
    for (std::size_t i = 0; i < tokens; ++i)
        text += BENCH_TOKEN;
    return text;
}

namespace {

http::request<http::string_body> benchRequest(uint16_t port, const std::string& body)
{
    http::request<http::string_body> request{http::verb::post, BENCH_PATH, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    // Derives Content-Length from the body, so it must follow the body's assignment.
    request.prepare_payload();
    return request;
}

/// Bytes the body piece in `parser` received since it was pointed at `chunk`.
template <std::size_t N>
std::size_t takenInto(http::response_parser<http::buffer_body>& parser, std::array<char, N>& chunk)
{
    benchmark::DoNotOptimize(chunk.data());
    // Beast lowers body().size to the room still free: 65,536 with 1,536 left means 64,000 bytes
    // taken. This holds only if size was reset to the whole chunk before the read.
    return chunk.size() - parser.get().body().size;
}

} // namespace

std::size_t readWithPlainBeast(uint16_t port, const std::string& body)
{
    asio::io_context context;
    asio::ip::tcp::resolver resolver(context);
    beast::tcp_stream stream(context);
    stream.connect(resolver.resolve("127.0.0.1", std::to_string(port)));
    auto request = benchRequest(port, body);
    http::write(stream, request);

    // Shared by header and body: reading the header may already pull in the first body bytes,
    // which wait here for the next read.
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    // Beast ends a response body at 8 MB by default, which a long stream can exceed.
    parser.body_limit(boost::none);
    http::read_header(stream, buffer, parser);
    std::array<char, 64 * 1024> chunk{};
    std::size_t total = 0;
    while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        beast::error_code ec;
        http::read_some(stream, buffer, parser, ec);
        // Here need_buffer means the chunk is full while body bytes remain, so it is cleared
        // before the error check and the loop goes on.
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec)
            throw beast::system_error(ec);
        total += takenInto(parser, chunk);
    }
    return total;
}

std::size_t readWithPlainAsyncBeast(uint16_t port, const std::string& body)
{
    asio::io_context context;
    std::size_t total = 0;
    // Capturing by reference works because context.run() below finishes the coroutine while these
    // locals still exist.
    auto reading = [&]() -> asio::awaitable<void> {
        // Errors come back as values; plain use_awaitable would throw even for the routine
        // need_buffer.
        constexpr auto awaitTuple = asio::as_tuple(asio::use_awaitable);
        asio::ip::tcp::resolver resolver(context);
        beast::tcp_stream stream(context);
        auto [resolveError, endpoints] = co_await resolver.async_resolve("127.0.0.1", std::to_string(port), awaitTuple);
        if (resolveError)
            throw beast::system_error(resolveError);
        auto [connectError, connected] = co_await stream.async_connect(endpoints, awaitTuple);
        (void)connected;
        if (connectError)
            throw beast::system_error(connectError);
        auto request = benchRequest(port, body);
        auto [writeError, written] = co_await http::async_write(stream, request, awaitTuple);
        (void)written;
        if (writeError)
            throw beast::system_error(writeError);

        beast::flat_buffer buffer;
        http::response_parser<http::buffer_body> parser;
        parser.body_limit(boost::none);
        auto [headerError, headerBytes] = co_await http::async_read_header(stream, buffer, parser, awaitTuple);
        (void)headerBytes;
        if (headerError)
            throw beast::system_error(headerError);
        std::array<char, 64 * 1024> chunk{};
        while (!parser.is_done()) {
            parser.get().body().data = chunk.data();
            parser.get().body().size = chunk.size();
            auto [ec, bytes] = co_await http::async_read_some(stream, buffer, parser, awaitTuple);
            (void)bytes;
            if (ec == http::error::need_buffer)
                ec = {};
            if (ec)
                throw beast::system_error(ec);
            total += takenInto(parser, chunk);
        }
    };
    std::exception_ptr failure;
    asio::co_spawn(context, reading, [&](std::exception_ptr e) { failure = e; });
    context.run();
    // An exception from the coroutine reaches the caller here, as it would from the blocking
    // reader.
    if (failure)
        std::rethrow_exception(failure);
    return total;
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    // Aggregates and failed runs are left out. Names are stored whole, with suffixes such as
    // "/min_time:2.000", so baseline names must match exactly; a repeated name keeps its last
    // time.
    for (const auto& run : runs)
        if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        {
            m_realTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
            m_cpuTimes[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    for (const std::string& baselineName : m_baselines) {
        auto baseline = m_realTimes.find(baselineName);
        // A baseline that was filtered out or failed has no entry and gets no ratios; the second
        // test avoids dividing by zero.
        if (baseline == m_realTimes.end() || baseline->second <= 0)
            continue;
        double baselineCpu = m_cpuTimes[baselineName];
        // Times are per iteration in each benchmark's own unit, so ratios need a common unit: 30
        // ms over 20 ms prints 1.50.
        for (const auto& [name, time] : m_realTimes)
            if (std::find(m_baselines.begin(), m_baselines.end(), name) == m_baselines.end())
                std::printf("ratio %s / %s: wall %.2f, cpu of the reading thread %.2f\n", name.c_str(),
                            baselineName.c_str(), time / baseline->second,
                            baselineCpu > 0 ? m_cpuTimes[name] / baselineCpu : 0.0);
    }
}

} // namespace zornes::bench
