#pragma once
// The request and response values of the core's HTTP client, and the error a
// request raises when no complete response arrived. Plain values, any thread.

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zornes::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// Finds a header by name, ignoring case; the first one wins.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

/// The URL without user info, query and fragment: safe to show in logs and errors.
std::string displayUrl(std::string_view url);

/// No limit: model calls wait as long as the model thinks.
inline constexpr std::chrono::milliseconds NO_TIMEOUT{0};
/// Default wait for a TCP connection and the TLS handshake.
inline constexpr std::chrono::milliseconds DEFAULT_CONNECT_TIMEOUT{30'000};
/// Default silence allowed between two reads; slow local models pause for minutes.
inline constexpr std::chrono::milliseconds DEFAULT_IDLE_TIMEOUT{600'000};
/// Redirects followed before the request fails, as browsers do.
inline constexpr int DEFAULT_MAX_REDIRECTS = 20;
/// Largest body read, buffered or streamed.
inline constexpr std::size_t DEFAULT_BODY_LIMIT = 256u * 1024u * 1024u;

/// Where redirects may lead.
enum class RedirectScope {
    /// Any origin; credential headers are dropped when the origin changes.
    AnyOrigin,
    /// The first request's origin only; a redirect elsewhere is returned as it is.
    SameOrigin,
};

struct HttpRequest {
    std::string method = "GET";
    /// Absolute http or https URL.
    std::string url;
    Headers headers;
    std::string body;

    /// Time allowed for resolving, connecting and the TLS handshake; NO_TIMEOUT for none.
    std::chrono::milliseconds connectTimeout = DEFAULT_CONNECT_TIMEOUT;
    /// Silence allowed between writes and reads (and between body chunks); NO_TIMEOUT for none.
    std::chrono::milliseconds idleTimeout = DEFAULT_IDLE_TIMEOUT;
    /// Time from the request sent to the status line; NO_TIMEOUT for none.
    std::chrono::milliseconds firstByteTimeout = DEFAULT_IDLE_TIMEOUT;
    /// Limit on the whole exchange, body included; NO_TIMEOUT for none.
    std::chrono::milliseconds totalTimeout = NO_TIMEOUT;
    /// 0 returns redirect responses as they are.
    int maxRedirects = DEFAULT_MAX_REDIRECTS;
    RedirectScope redirectScope = RedirectScope::AnyOrigin;
    /// Bytes of a body read before the request fails (TooLarge), buffered or streamed.
    std::size_t bodyLimit = DEFAULT_BODY_LIMIT;
    /// Bytes of a refused response's body (status outside 200-299) that are read;
    /// the rest is dropped without an error, so a huge error page costs no more.
    std::size_t errorBodyLimit = DEFAULT_BODY_LIMIT;
    /// When set, only the resolved addresses it allows are connected to. The check is made on the
    /// addresses actually dialled, so a name that resolves elsewhere after an earlier check cannot slip by.
    std::function<bool(const boost::asio::ip::address&)> allowAddress;
};

/// How a request failed before a complete response arrived.
enum class NetworkFailure {
    /// Bad URL or an unsupported scheme.
    InvalidUrl,
    /// Name resolution, TCP connection or TLS handshake (certificate checks included).
    Connect,
    /// A connect, idle or total time-out.
    Timeout,
    /// The connection ended before the response was complete.
    Truncated,
    /// The response could not be parsed, or grew past the body limit.
    Protocol,
    /// Too many redirects.
    Redirects,
    /// The body grew past the request's body limit.
    TooLarge,
};

/// Which wait ran out, for a Timeout.
enum class TimeoutPhase {
    None,
    /// Resolving, connecting, the TLS handshake or sending the request.
    Connect,
    /// The status line did not come in time.
    FirstByte,
    /// The body fell silent between two pieces.
    Idle,
    /// The whole exchange took too long.
    Total,
};

/// A request that produced no complete response. The message starts with
/// "Failed to fetch " and the URL without its query, so no key leaks.
class NetworkError : public std::runtime_error {
public:
    NetworkError(NetworkFailure failure, std::string message, TimeoutPhase phase = TimeoutPhase::None,
                 std::chrono::milliseconds waited = NO_TIMEOUT)
        : std::runtime_error(std::move(message)), m_failure(failure), m_phase(phase), m_waited(waited)
    {
    }

    NetworkFailure failure() const { return m_failure; }
    /// For a Timeout: which wait ran out.
    TimeoutPhase phase() const { return m_phase; }
    /// For a Timeout: the allowance that passed.
    std::chrono::milliseconds waited() const { return m_waited; }

private:
    NetworkFailure m_failure;
    TimeoutPhase m_phase;
    std::chrono::milliseconds m_waited;
};

} // namespace zornes::net
