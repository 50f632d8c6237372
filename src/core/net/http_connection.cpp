/*
 * Opens one connection in a fixed order: look-up, address check, TCP connect and, for https, the
 * TLS handshake. Each waiting step gets its own expiry from the shared Deadline, and a cancelled
 * wait is kept apart from a timeout, and a timeout from other failures, which are reported as
 * Connect. Stream errors come back as values through `awaitTuple`, so only the look-up needs a try
 * block. The Connection is created first, so whichever step throws, its unique_ptr releases the
 * socket.
 */
#include "core/net/http_connection.hpp"

#include "core/foundation/close_on_exec_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <charconv>
#include <optional>
#include <vector>

namespace zornes::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

using tcp = asio::ip::tcp;
constexpr auto awaitTuple = asio::as_tuple(asio::use_awaitable);

// Expects the bare form, as `Target::host` holds it: "::1" parses, "[::1]" does not.
bool isIpAddress(const std::string& host)
{
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

template <class Socket>
class SocketConnection : public Connection {
public:
    template <class... Args>
    explicit SocketConnection(Args&&... args) : m_stream(std::forward<Args>(args)...)
    {
    }

    // Expiries and closing act on the TCP layer, which for TLS lies under the ssl_stream and for a
    // plain connection is the stream itself.
    beast::tcp_stream& tcp() override { return beast::get_lowest_layer(m_stream); }

    asio::awaitable<boost::system::error_code> handshake(const std::string& host) override
    {
        // The TLS branch must be discarded at compile time for a plain stream, which has no
        // `native_handle` or verify settings.
        if constexpr (std::is_same_v<Socket, beast::tcp_stream>) {
            (void)host;
            co_return boost::system::error_code{};
        } else {
            // SNI names the host; the verify callback checks the certificate names it too.
            if (!isIpAddress(host) && !SSL_set_tlsext_host_name(m_stream.native_handle(), host.c_str()))
                co_return boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
            m_stream.set_verify_mode(asio::ssl::verify_peer);
            m_stream.set_verify_callback(asio::ssl::host_name_verification(host));
            auto [ec] = co_await m_stream.async_handshake(asio::ssl::stream_base::client, awaitTuple);
            co_return ec;
        }
    }

    asio::awaitable<boost::system::error_code> write(http::request<http::string_body>& request) override
    {
        auto [ec, bytes] = co_await http::async_write(m_stream, request, awaitTuple);
        (void)bytes;
        co_return ec;
    }

    asio::awaitable<boost::system::error_code> readHeader(beast::flat_buffer& buffer,
                                                          http::response_parser<http::buffer_body>& parser) override
    {
        // The read may bring body bytes along with the header; they stay in `buffer`, so body
        // reads must go on with the same buffer and parser.
        auto [ec, bytes] = co_await http::async_read_header(m_stream, buffer, parser, awaitTuple);
        (void)bytes;
        co_return ec;
    }

    asio::awaitable<boost::system::error_code> readSome(beast::flat_buffer& buffer,
                                                        http::response_parser<http::buffer_body>& parser) override
    {
        auto [ec, bytes] = co_await http::async_read_some(m_stream, buffer, parser, awaitTuple);
        (void)bytes;
        co_return ec;
    }

private:
    Socket m_stream;
};

} // namespace

asio::awaitable<std::unique_ptr<Connection>> openConnection(asio::any_io_executor executor, asio::ssl::context& tls,
                                                             const HostLookup& lookup, const HttpRequest& request,
                                                             const Target& target, Deadline& deadline)
{
    std::unique_ptr<Connection> connection;
    if (target.tls)
        connection = std::make_unique<SocketConnection<beast::ssl_stream<beast::tcp_stream>>>(executor, tls);
    else
        connection = std::make_unique<SocketConnection<beast::tcp_stream>>(executor);

    // Look the host up within the connect allowance, then connect.
    const Deadline::Expiry lookupEnds = deadline.expiry(Clock::now(), request.connectTimeout, TimeoutPhase::Connect);
    // Stays empty when the look-up hit its deadline; a failed look-up throws instead.
    std::optional<std::vector<asio::ip::address>> addresses;
    try {
        auto lookingUp = lookUpHostUntil(lookup, target.host, target.port, lookupEnds.at.value_or(Clock::time_point::max()));
        addresses = co_await std::move(lookingUp);
    } catch (const boost::system::system_error& e) {
        if (isCancellation(e.code()))
            throwCancelled();
        fail(NetworkFailure::Connect, request.url, "cannot resolve host " + target.host);
    }
    if (!addresses) {
        // The look-up never armed the stream, so its limit must be recorded by hand before
        // `timedOut` reads it.
        deadline.ranOut(lookupEnds);
        deadline.timedOut(request.url, "timed out looking up " + target.host);
    }
    unsigned short port = 0;
    std::from_chars(target.port.data(), target.port.data() + target.port.size(), port);
    std::vector<tcp::endpoint> allowed;
    // The guard sees resolved addresses, not the name, and only those it passes go to the connect.
    // With one of two refused, the other is still used; an empty look-up result ends in the same
    // error as a full refusal.
    for (const auto& address : *addresses)
        if (!request.allowAddress || request.allowAddress(address))
            allowed.emplace_back(address, port);
    if (allowed.empty())
        fail(NetworkFailure::Connect, request.url, "refused to connect to " + target.hostHeader + ": address not allowed");
    deadline.arm(connection->tcp(), request.connectTimeout, TimeoutPhase::Connect);
    auto connectError = co_await connectCloseOnExec(connection->tcp(), allowed);
    if (isCancellation(connectError))
        throwCancelled();
    if (connectError == beast::error::timeout)
        deadline.timedOut(request.url, "timed out connecting to " + target.hostHeader);
    if (connectError)
        fail(NetworkFailure::Connect, request.url, "cannot connect to " + target.hostHeader);

    // TLS handshake with certificate and host name checks.
    if (target.tls) {
        // Armed afresh, so look-up, connect and handshake may each take the full allowance: with
        // 10 s, up to 30 s in all unless the overall deadline comes first.
        deadline.arm(connection->tcp(), request.connectTimeout, TimeoutPhase::Connect);
        auto handshakeError = co_await connection->handshake(target.host);
        if (isCancellation(handshakeError))
            throwCancelled();
        if (handshakeError == beast::error::timeout)
            deadline.timedOut(request.url, "timed out in the TLS handshake");
        if (handshakeError)
            fail(NetworkFailure::Connect, request.url, "TLS handshake refused: " + handshakeError.message());
    }

    co_return connection;
}

} // namespace zornes::net
