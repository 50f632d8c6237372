#pragma once
// One HTTP/1.1 connection of either server: a loop of read, check, handle,
// write until the client or a stop ends it. The request head is read first,
// within the header deadline (idle and slow-header connections close); the
// door checks run on the head alone, and only a head that passed them has
// its body read, within the body limit and deadline. Every write has a
// deadline. The route handler answers a request with a response, or takes
// the stream over (an event stream, a WebSocket) and answers nothing, which
// ends the loop. A stop lets a request in progress finish and closes the
// connection after its answer; an idle connection closes at once, and a
// stream taken over is interrupted and its socket closed at once.
// The session runs on its own strand; `stop` is safe from any thread.

#include "net_server/connection_registry.hpp"
#include "net_server/http_types.hpp"
#include "net_server/server_limits.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace zornes::net_server {

class HttpSession;

/// What a session does with each request.
struct HttpRoutes {
    /// The door checks on the request head alone: a refusal, or nothing to read the body and handle it.
    std::function<std::optional<HttpResponse>(const HttpRequest& head)> check;
    /// The response, or nothing when the handler took the stream over.
    std::function<boost::asio::awaitable<std::optional<HttpResponse>>(HttpRequest&, HttpSession&)> handle;
    /// The largest body read; a larger one gets `too_large` (or just a close when unset).
    std::size_t body_limit = 1024 * 1024;
    std::function<HttpResponse(unsigned version)> too_large;
    /// The answer to a body that fails to arrive after its head (or just a close when unset).
    std::function<HttpResponse(const std::string& cause, unsigned version)> body_failed;
    /// The answer past a connection cap (or just a close when unset).
    std::function<HttpResponse()> busy;
    /// Headers added to every response (a cross-origin layer).
    std::function<void(HttpResponse&)> decorate;
    ServerLimits limits;
};

class HttpSession : public StoppableConnection, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<const HttpRoutes> routes, ConnectionSlot slot);

    /// Serves the accepted, admitted socket until it closes.
    static void start(boost::asio::ip::tcp::socket socket, std::shared_ptr<const HttpRoutes> routes,
                      std::shared_ptr<ConnectionRegistry> registry, ConnectionSlot slot);

    void stop() override;

    // ---- for route handlers, on the session's strand ----
    boost::beast::tcp_stream& stream() { return m_stream; }
    boost::beast::flat_buffer& buffer() { return m_buffer; }
    const ServerLimits& limits() const { return m_routes->limits; }
    bool stopping() const { return m_stopping; }
    /// The handler streams from now on; a stop calls `interrupt` and cancels the socket's operations.
    void enter_streaming(std::function<void()> interrupt);
    /// Writes what the socket takes at once, without waiting; false when not all of it went.
    bool write_now(boost::asio::const_buffer bytes);
    /// Resets the connection when it closes instead of flushing what the client did not read.
    void abort_on_close() { m_abort_on_close = true; }
    /// Completes once the connection is reset or fails (a client that only ends its sending side still
    /// waits for its answer); bytes it sends meanwhile stay in `buffer()`.
    boost::asio::awaitable<void> until_peer_gone();
    /// The connection is no longer an HTTP connection of the server (a WebSocket): its place, which it keeps.
    ConnectionSlot leave_server();

private:
    enum class Phase { reading, handling, streaming };

    boost::asio::awaitable<void> run();
    boost::asio::awaitable<bool> write_response(HttpResponse& response);
    boost::asio::awaitable<void> refuse(HttpResponse& response, bool head_only, bool body_unread);
    boost::asio::awaitable<void> drain_unread_body();
    void close();

    boost::beast::tcp_stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::shared_ptr<const HttpRoutes> m_routes;
    ConnectionSlot m_slot;
    Phase m_phase = Phase::reading;
    bool m_stopping = false;
    bool m_abort_on_close = false;
    std::function<void()> m_interrupt;
};

} // namespace zornes::net_server
