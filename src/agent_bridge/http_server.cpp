/*
 * Ties a listener to a connection registry: each accepted socket becomes a session that is handed
 * the registry, and a fatal listener error or a shutdown asks the registered sessions to stop.
 */
#include "agent_bridge/http_server.hpp"

#include <cstdio>

namespace zornes::agent_bridge {

namespace asio = boost::asio;

std::shared_ptr<HttpServer> HttpServer::start(asio::ip::tcp::acceptor acceptor, asio::any_io_executor runtime,
                                              std::shared_ptr<const HttpRoutes> routes, std::string log_prefix,
                                              std::function<void()> on_failed)
{
    auto registry = std::make_shared<ConnectionRegistry>();
    // Runs once per connection, so routes and registry are copied into each session, not moved.
    auto on_accept = [routes = std::move(routes), registry](asio::ip::tcp::socket socket) {
        boost::system::error_code ignored;
        // Small writes go out at once instead of being held back to be merged. A failure costs
        // only latency, so it is ignored.
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        HttpSession::start(std::move(socket), routes, registry);
    };
    auto on_fatal = [registry, log_prefix, on_failed = std::move(on_failed)](const boost::system::error_code& ec) {
        std::string line = log_prefix + " server error: " + ec.message() + "\n";
        std::fputs(line.c_str(), stderr);
        registry->stop_all();
        if (on_failed)
            on_failed();
    };
    auto listener = Listener::create(std::move(acceptor), std::move(runtime), log_prefix, std::move(on_accept),
                                     std::move(on_fatal));
    listener->start();
    return std::shared_ptr<HttpServer>(new HttpServer(std::move(listener), std::move(registry)));
}

asio::awaitable<void> HttpServer::shutdown()
{
    // The listener closes first, then the sessions are asked to stop; they may still be finishing
    // when this returns.
    co_await m_listener->close();
    m_registry->stop_all();
}

void HttpServer::begin_shutdown()
{
    // Does not wait for the listener. A connection that arrives late is refused by the registry,
    // which is marked as stopping.
    m_listener->close_soon();
    m_registry->stop_all();
}

} // namespace zornes::agent_bridge
