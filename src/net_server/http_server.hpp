#pragma once
// One running server (the bridge's or the remote's): its listener and its
// open HTTP connections, held to the routes' connection caps. Past a cap,
// with no idle connection to close instead, a connection gets a short 503;
// while many such answers are under way the next connections wait to be
// accepted, so none is reset unanswered. It serves until `shutdown`: the listening socket closes,
// requests in progress finish, streams end, connections close. A failure of
// the listening socket is written to standard error as
// "<prefix> server error: <cause>" and the cause reported to `on_failed`. Any thread.

#include "net_server/connection_registry.hpp"
#include "net_server/http_connection.hpp"
#include "net_server/listener.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <string>

namespace zornes::net_server {

class HttpServer {
public:
    /// Starts serving `routes` on the bound, listening acceptor.
    static std::shared_ptr<HttpServer> start(boost::asio::ip::tcp::acceptor acceptor,
                                             boost::asio::any_io_executor runtime,
                                             std::shared_ptr<const HttpRoutes> routes, std::string log_prefix,
                                             std::function<void(const std::string& cause)> on_failed);

    /// Closes the listener (nothing listens once this returns) and ends every connection.
    boost::asio::awaitable<void> shutdown();
    /// The same without waiting for the listener. Any thread.
    void begin_shutdown();
    /// The connections open now.
    std::size_t open_connections() { return m_registry->size(); }

private:
    HttpServer(std::shared_ptr<Listener> listener, std::shared_ptr<ConnectionRegistry> registry)
        : m_listener(std::move(listener)), m_registry(std::move(registry))
    {
    }

    std::shared_ptr<Listener> m_listener;
    std::shared_ptr<ConnectionRegistry> m_registry;
};

} // namespace zornes::net_server
