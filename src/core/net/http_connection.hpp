#pragma once
// One connection of the HTTP client, plain or TLS: the host looked up and the
// socket connected close-on-exec, each within the connect allowance, each
// address checked by the request's guard, and TLS with the system's (or a caller's)
// trust, SNI and the host name checked against the certificate. Internal to
// the HTTP client; core thread.

#include "core/net/host_lookup.hpp"
#include "core/net/http_exchange.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>

namespace boost::asio::ssl {
class context;
}

namespace zornes::net {

/// One open connection, plain or TLS.
class Connection {
public:
    virtual ~Connection() = default;
    virtual boost::beast::tcp_stream& tcp() = 0;
    virtual boost::asio::awaitable<boost::system::error_code> handshake(const std::string& host) = 0;
    virtual boost::asio::awaitable<boost::system::error_code> write(boost::beast::http::request<boost::beast::http::string_body>& request) = 0;
    virtual boost::asio::awaitable<boost::system::error_code> readHeader(boost::beast::flat_buffer& buffer,
                                                                  boost::beast::http::response_parser<boost::beast::http::buffer_body>& parser) = 0;
    virtual boost::asio::awaitable<boost::system::error_code> readSome(boost::beast::flat_buffer& buffer,
                                                                boost::beast::http::response_parser<boost::beast::http::buffer_body>& parser) = 0;

    void close()
    {
        boost::system::error_code ignored;
        tcp().socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        tcp().close();
    }
};

/// A connection to the target, its TLS handshake done; throws NetworkError (Connect, or Timeout of the
/// connect allowance) or a cancelled wait.
boost::asio::awaitable<std::unique_ptr<Connection>> openConnection(boost::asio::any_io_executor executor,
                                                                   boost::asio::ssl::context& tls, const HostLookup& lookup,
                                                                   const HttpRequest& request, const Target& target,
                                                                   Deadline& deadline);

} // namespace zornes::net
