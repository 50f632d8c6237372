#include "core/artifacts/asset_fetcher.hpp"

#include "core/net/http_client.hpp"
#include "core/net/web_url.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

namespace zornes::artifacts {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t ASSET_BYTES_MAX = 16 * 1024 * 1024;
constexpr auto ASSET_TIME_MAX = 20s;
constexpr const char* PRIVATE_REFUSED = "refused: local or private address";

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

/// Why the host cannot be fetched from, or nothing when every address it names passes the guard;
/// "localhost" names are loopback. A failed lookup refuses at once; a slow one ends at the deadline, and
/// with the caller's cancellation.
asio::awaitable<std::optional<std::string>> hostRefusal(const std::string& host, const std::string& port,
                                                        const AssetFetchPolicy& policy)
{
    std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    boost::system::error_code error;
    auto literal = asio::ip::make_address(bare, error);
    if (!error)
        co_return policy.allowAddress(literal) ? std::nullopt : std::optional<std::string>(PRIVATE_REFUSED);
    if (bare == "localhost" || bare.ends_with(".localhost"))
        co_return policy.allowAddress(asio::ip::address_v4::loopback()) ? std::nullopt
                                                                         : std::optional<std::string>(PRIVATE_REFUSED);
    const net::HostLookup& lookup = policy.lookup ? policy.lookup : net::systemHostLookup();
    auto lookingUp = net::lookUpHostUntil(lookup, bare, port, std::chrono::steady_clock::now() + policy.lookupDeadline);
    std::optional<std::vector<asio::ip::address>> addresses;
    try {
        addresses = co_await std::move(lookingUp);
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted)
            throw;
        co_return "cannot resolve host " + bare;
    }
    if (!addresses)
        co_return "the name lookup of " + bare + " took longer than " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(policy.lookupDeadline).count()) + " ms";
    for (const auto& address : *addresses)
        if (!policy.allowAddress(address))
            co_return PRIVATE_REFUSED;
    co_return std::nullopt;
}

/// The body, held against the bundle's total as it arrives (its declared length first, so 64 includes
/// read at once never hold more than the total), read into one buffer of its declared length within the
/// cap, so a large include is neither regrown nor copied once more.
asio::awaitable<AssetResponse> readBody(net::HttpResponse& response, IncludeAllowance& allowance)
{
    std::size_t declared = 0;
    if (auto length = response.header("content-length")) {
        std::from_chars(length->data(), length->data() + length->size(), declared);
        declared = std::min(declared, ASSET_BYTES_MAX);
    }
    if (!allowance.hold(declared))
        co_return refused(allowance.refusal());
    std::string bytes;
    bytes.reserve(declared);
    // (GCC 12 mishandles co_await in a loop condition.)
    while (true) {
        auto chunk = co_await response.nextChunk();
        if (!chunk)
            break;
        if (!allowance.hold(std::max(declared, bytes.size() + chunk->size())))
            co_return refused(allowance.refusal());
        bytes += *chunk;
    }
    allowance.hold(bytes.size());
    co_return fetched(std::move(bytes));
}

} // namespace

AssetFetcher httpAssetFetcher(net::HttpClient& http, AssetFetchPolicy policy)
{
    return [&http, policy = std::move(policy)](std::string url, IncludeAllowance& allowance) -> asio::awaitable<AssetResponse> {
        auto parsed = net::parseAbsoluteUrl(url);
        if (!parsed)
            co_return refused("invalid URL");
        std::string port = parsed->has_port() ? std::string(parsed->port())
                                              : (parsed->scheme() == "https" ? "443" : "80");
        if (auto refusal = co_await hostRefusal(std::string(parsed->host()), port, policy))
            co_return refused(std::move(*refusal));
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
        co_return co_await readBody(response, allowance);
    };
}

} // namespace zornes::artifacts
