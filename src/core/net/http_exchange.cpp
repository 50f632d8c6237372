/*
 * Splits a URL into what a hop needs to connect, to write its request and to compare origins, and
 * throws any fault it finds through `fail`, which puts the URL into the message only after
 * `displayUrl` has cut it down.
 */
#include "core/net/http_exchange.hpp"

#include "core/net/web_url.hpp"

#include <algorithm>
#include <cctype>

namespace zornes::net {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

void fail(NetworkFailure failure, std::string_view url, std::string_view detail)
{
    throw NetworkError(failure, "Failed to fetch " + displayUrl(url) + ": " + std::string(detail));
}

Target parseTarget(const std::string& url)
{
    auto parsed = parseAbsoluteUrl(url);
    if (!parsed)
        fail(NetworkFailure::InvalidUrl, url, "invalid URL");
    Target target;
    std::string scheme = lower(parsed->scheme());
    if (scheme != "http" && scheme != "https")
        fail(NetworkFailure::InvalidUrl, url, "unsupported scheme " + scheme);
    target.tls = scheme == "https";
    target.host = parsed->host_address();
    if (target.host.empty())
        fail(NetworkFailure::InvalidUrl, url, "URL without a host");
    std::string defaultPort = target.tls ? "443" : "80";
    target.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port()) : defaultPort;
    target.pathAndQuery = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query())
        target.pathAndQuery += "?" + std::string(parsed->encoded_query());
    std::string hostText = parsed->host_type() == boost::urls::host_type::ipv6 ? "[" + target.host + "]" : target.host;
    target.hostHeader = target.port == defaultPort ? hostText : hostText + ":" + target.port;
    target.origin = scheme + "://" + lower(hostText) + ":" + target.port;
    return target;
}

} // namespace zornes::net
