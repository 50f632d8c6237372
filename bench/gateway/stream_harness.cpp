#include "gateway/stream_harness.hpp"

#include "fakes/provider_replies.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cstdio>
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
    text.reserve(tokens * std::char_traits<char>::length(BENCH_TOKEN));
    for (std::size_t i = 0; i < tokens; ++i)
        text += BENCH_TOKEN;
    return text;
}

std::size_t readWithPlainBeast(uint16_t port, const std::string& body)
{
    asio::io_context context;
    asio::ip::tcp::resolver resolver(context);
    beast::tcp_stream stream(context);
    stream.connect(resolver.resolve("127.0.0.1", std::to_string(port)));

    http::request<http::string_body> request{http::verb::post, BENCH_PATH, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();
    http::write(stream, request);

    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    http::read_header(stream, buffer, parser);
    std::array<char, 64 * 1024> chunk{};
    std::size_t total = 0;
    while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        beast::error_code ec;
        http::read_some(stream, buffer, parser, ec);
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec)
            throw beast::system_error(ec);
        std::size_t got = chunk.size() - parser.get().body().size;
        benchmark::DoNotOptimize(chunk.data());
        total += got;
    }
    return total;
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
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
    auto baseline = m_realTimes.find(m_baseline);
    if (baseline == m_realTimes.end() || baseline->second <= 0)
        return;
    double baselineCpu = m_cpuTimes[m_baseline];
    for (const auto& [name, time] : m_realTimes)
        if (name != m_baseline)
            std::printf("ratio %s / %s: wall %.2f, cpu of the reading thread %.2f\n", name.c_str(), m_baseline.c_str(),
                        time / baseline->second, baselineCpu > 0 ? m_cpuTimes[name] / baselineCpu : 0.0);
}

} // namespace zornes::bench
