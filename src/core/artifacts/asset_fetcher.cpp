#include "core/artifacts/asset_fetcher.hpp"

#include "core/net/http_client.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace zornes::artifacts {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t ASSET_BYTES_MAX = 16 * 1024 * 1024;
constexpr auto ASSET_TIME_MAX = 20s;
constexpr const char* PRIVATE_REFUSED = "refused: local or private address";

/// Whether every address the host names passes the guard; "localhost" names are loopback.
asio::awaitable<bool> hostPassesGuard(const std::string& host, const std::string& port,
                                      const tools::web::AddressGuard& guard)
{
    std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    boost::system::error_code error;
    auto literal = asio::ip::make_address(bare, error);
    if (!error)
        co_return guard(literal);
    if (bare == "localhost" || bare.ends_with(".localhost"))
        co_return guard(asio::ip::address_v4::loopback());
    asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    auto results = co_await resolver.async_resolve(bare, port, asio::use_awaitable);
    for (const auto& entry : results)
        if (!guard(entry.endpoint().address()))
            co_return false;
    co_return true;
}

/// The body, read into one buffer of its declared length (within the cap), so a large include is
/// neither regrown nor copied once more on the core thread.
asio::awaitable<std::string> readBody(net::HttpResponse& response)
{
    std::string bytes;
    if (auto length = response.header("content-length")) {
        std::size_t declared = 0;
        std::from_chars(length->data(), length->data() + length->size(), declared);
        bytes.reserve(std::min(declared, ASSET_BYTES_MAX));
    }
    // (GCC 12 mishandles co_await in a loop condition.)
    while (true) {
        auto chunk = co_await response.nextChunk();
        if (!chunk)
            break;
        bytes += *chunk;
    }
    co_return bytes;
}

AssetResponse refused(std::string reason)
{
    AssetResponse response;
    response.reason = std::move(reason);
    return response;
}

AssetResponse fetched(std::string bytes)
{
    AssetResponse response;
    response.ok = true;
    response.bytes = std::move(bytes);
    return response;
}

} // namespace

AssetFetcher httpAssetFetcher(net::HttpClient& http, AssetFetchPolicy policy)
{
    return [&http, policy = std::move(policy)](std::string url) -> asio::awaitable<AssetResponse> {
        auto parsed = boost::urls::parse_uri(url);
        if (!parsed)
            co_return refused("invalid URL");
        std::string port = parsed->has_port() ? std::string(parsed->port())
                                              : (parsed->scheme() == "https" ? "443" : "80");
        bool allowed = co_await hostPassesGuard(std::string(parsed->host()), port, policy.allowAddress);
        if (!allowed)
            co_return refused(PRIVATE_REFUSED);
        net::HttpRequest request;
        request.url = url;
        request.maxRedirects = 0;
        request.bodyLimit = ASSET_BYTES_MAX;
        request.errorBodyLimit = 0;
        request.totalTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(ASSET_TIME_MAX);
        // Checked again on connecting, so a name that resolves anew cannot lead elsewhere.
        request.allowAddress = policy.allowAddress;
        if (!policy.pageOrigin.empty())
            request.headers.emplace_back("Origin", policy.pageOrigin);
        auto response = co_await http.fetch(std::move(request), net::BodyMode::Streamed);
        if (!response.ok())
            co_return refused("HTTP " + std::to_string(response.status));
        auto allowedOrigin = response.header("access-control-allow-origin");
        if (!allowedOrigin || (*allowedOrigin != "*" && *allowedOrigin != policy.pageOrigin))
            co_return refused("CORS: the server does not allow this page's origin");
        co_return fetched(co_await readBody(response));
    };
}

} // namespace zornes::artifacts
