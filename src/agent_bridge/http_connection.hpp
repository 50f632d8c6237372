#pragma once
// One HTTP/1.1 connection of either server: a loop of read, handle, write
// until the client or a stop ends it. The route handler answers a request
// with a response, or takes the stream over (an event stream, a WebSocket)
// and answers nothing, which ends the loop. A stop lets a request in progress
// finish and closes the connection after its answer; an idle connection
// closes at once, and a stream taken over is interrupted.
// The session runs on its own strand; `stop` is safe from any thread.

#include "agent_bridge/connection_registry.hpp"
#include "agent_bridge/http_types.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace zornes::agent_bridge {

class HttpSession;

/// What a session does with each request.
struct HttpRoutes {
    /// The response, or nothing when the handler took the stream over.
    std::function<boost::asio::awaitable<std::optional<HttpResponse>>(HttpRequest&, HttpSession&)> handle;
    /// The largest body read; a larger one gets `too_large` (or just a close when unset).
    std::size_t body_limit = 1024 * 1024;
    std::function<HttpResponse(unsigned version)> too_large;
    /// The answer to a body that fails to arrive after its head (or just a close when unset).
    std::function<HttpResponse(const std::string& cause, unsigned version)> body_failed;
    /// Headers added to every response (a cross-origin layer).
    std::function<void(HttpResponse&)> decorate;
};

class HttpSession : public StoppableConnection, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<const HttpRoutes> routes,
                std::shared_ptr<ConnectionRegistry> registry);

    /// Serves the accepted socket until it closes.
    static void start(boost::asio::ip::tcp::socket socket, std::shared_ptr<const HttpRoutes> routes,
                      std::shared_ptr<ConnectionRegistry> registry);

    void stop() override;

    // ---- for route handlers, on the session's strand ----
    boost::beast::tcp_stream& stream() { return m_stream; }
    boost::beast::flat_buffer& buffer() { return m_buffer; }
    bool stopping() const { return m_stopping; }
    /// The handler streams from now on; a stop calls `interrupt`.
    void enter_streaming(std::function<void()> interrupt);
    /// The connection is no longer an HTTP connection of the server (a WebSocket).
    void leave_server();

private:
    enum class Phase { reading, handling, streaming };

    boost::asio::awaitable<void> run();
    boost::asio::awaitable<void> drain_unread_body();
    void close();

    boost::beast::tcp_stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::shared_ptr<const HttpRoutes> m_routes;
    std::shared_ptr<ConnectionRegistry> m_registry;
    std::optional<uint64_t> m_registered;
    Phase m_phase = Phase::reading;
    bool m_stopping = false;
    std::function<void()> m_interrupt;
};

} // namespace zornes::agent_bridge
