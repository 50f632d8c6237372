#include "core/artifacts/asset_fetcher.hpp"

#include "core/net/http_client.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <chrono>

namespace zornes::artifacts {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t ASSET_BYTES_MAX = 16 * 1024 * 1024;
constexpr auto ASSET_TIME_MAX = 20s;
constexpr const char* PRIVATE_REFUSED = "refused: local or private address";

bool isPrivateV4(const asio::ip::address_v4& address)
{
    auto bytes = address.to_bytes();
    return address.is_loopback() || address.is_unspecified() || bytes[0] == 0 || bytes[0] == 10 ||
           (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) || (bytes[0] == 192 && bytes[1] == 168) ||
           (bytes[0] == 169 && bytes[1] == 254) || (bytes[0] == 100 && (bytes[1] & 0xC0) == 64) || bytes[0] >= 224;
}

bool isPrivate(const asio::ip::address& address)
{
    if (address.is_v4())
        return isPrivateV4(address.to_v4());
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return isPrivateV4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    auto bytes = v6.to_bytes();
    return v6.is_loopback() || v6.is_unspecified() || v6.is_link_local() || v6.is_site_local() ||
           v6.is_multicast() || (bytes[0] & 0xFE) == 0xFC;
}

/// Whether any address the host names is local or private.
asio::awaitable<bool> namesPrivateTarget(const std::string& host, const std::string& port)
{
    std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    boost::system::error_code error;
    auto literal = asio::ip::make_address(bare, error);
    if (!error)
        co_return isPrivate(literal);
    if (bare == "localhost" || bare.ends_with(".localhost"))
        co_return true;
    asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    auto results = co_await resolver.async_resolve(bare, port, asio::use_awaitable);
    for (const auto& entry : results)
        if (isPrivate(entry.endpoint().address()))
            co_return true;
    co_return false;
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

bool isPrivateAddress(const std::string& address)
{
    boost::system::error_code error;
    auto parsed = asio::ip::make_address(address, error);
    return !error && isPrivate(parsed);
}

AssetFetcher httpAssetFetcher(net::HttpClient& http, AssetFetchPolicy policy)
{
    return [&http, policy = std::move(policy)](std::string url) -> asio::awaitable<AssetResponse> {
        auto parsed = boost::urls::parse_uri(url);
        if (!parsed)
            co_return refused("invalid URL");
        if (!policy.allowPrivateTargets) {
            std::string port = parsed->has_port() ? std::string(parsed->port())
                                                  : (parsed->scheme() == "https" ? "443" : "80");
            std::string host(parsed->host());
            bool isPrivateTarget = co_await namesPrivateTarget(host, port);
            if (isPrivateTarget)
                co_return refused(PRIVATE_REFUSED);
        }
        net::HttpRequest request;
        request.url = url;
        request.maxRedirects = 0;
        request.bodyLimit = ASSET_BYTES_MAX;
        request.errorBodyLimit = 0;
        request.totalTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(ASSET_TIME_MAX);
        if (!policy.allowPrivateTargets)
            request.allowAddress = [](const asio::ip::address& address) { return !isPrivate(address); };
        if (!policy.pageOrigin.empty())
            request.headers.emplace_back("Origin", policy.pageOrigin);
        auto response = co_await http.fetch(std::move(request));
        if (!response.ok())
            co_return refused("HTTP " + std::to_string(response.status));
        auto allowed = response.header("access-control-allow-origin");
        if (!allowed || (*allowed != "*" && *allowed != policy.pageOrigin))
            co_return refused("CORS: the server does not allow this page's origin");
        std::string bytes = co_await response.text();
        co_return fetched(std::move(bytes));
    };
}

} // namespace zornes::artifacts
