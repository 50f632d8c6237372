#include "agent_bridge/http_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <chrono>

namespace zornes::agent_bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// How long a connection may sit between requests before it is closed.
constexpr auto IDLE_TIMEOUT = std::chrono::minutes(5);
// How much of a refused body is read and thrown away before the connection closes.
constexpr auto DRAIN_TIMEOUT = std::chrono::seconds(5);
constexpr std::size_t DRAIN_LIMIT = 64 * 1024 * 1024;

} // namespace

HttpSession::HttpSession(asio::ip::tcp::socket socket, std::shared_ptr<const HttpRoutes> routes,
                         std::shared_ptr<ConnectionRegistry> registry)
    : m_stream(std::move(socket)), m_routes(std::move(routes)), m_registry(std::move(registry))
{
}

void HttpSession::start(asio::ip::tcp::socket socket, std::shared_ptr<const HttpRoutes> routes,
                        std::shared_ptr<ConnectionRegistry> registry)
{
    auto session = std::make_shared<HttpSession>(std::move(socket), std::move(routes), std::move(registry));
    auto executor = session->m_stream.get_executor();
    asio::co_spawn(executor, [session]() { return session->run(); }, asio::detached);
}

void HttpSession::stop()
{
    asio::post(m_stream.get_executor(), [self = shared_from_this()] {
        self->m_stopping = true;
        if (self->m_phase == Phase::reading)
            self->m_stream.socket().cancel();
        else if (self->m_phase == Phase::streaming && self->m_interrupt)
            self->m_interrupt();
    });
}

void HttpSession::enter_streaming(std::function<void()> interrupt)
{
    m_phase = Phase::streaming;
    m_interrupt = std::move(interrupt);
    if (m_stopping && m_interrupt)
        m_interrupt();
}

void HttpSession::leave_server()
{
    if (m_registered)
        m_registry->remove(*std::exchange(m_registered, std::nullopt));
}

asio::awaitable<void> HttpSession::drain_unread_body()
{
    // Closing with unread bytes would reset the connection and could destroy the answer
    // before the client reads it: end our side, then read and discard what the client still sends.
    error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    m_stream.expires_after(DRAIN_TIMEOUT);
    std::size_t drained = 0;
    std::array<char, 16 * 1024> scratch;
    while (drained < DRAIN_LIMIT) {
        auto [ec, n] = co_await m_stream.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
        if (ec)
            break;
        drained += n;
    }
    m_stream.expires_never();
}

void HttpSession::close()
{
    error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_stream.socket().close(ignored);
}

asio::awaitable<void> HttpSession::run()
{
    m_registered = m_registry->add(weak_from_this());
    if (!m_registered) {
        close();
        co_return;
    }

    while (!m_stopping) {
        // Read one whole request, body included, before anything looks at it.
        m_phase = Phase::reading;
        http::request_parser<http::string_body> parser;
        parser.body_limit(m_routes->body_limit);
        m_stream.expires_after(IDLE_TIMEOUT);
        auto [read_ec, read_size] =
            co_await http::async_read(m_stream, m_buffer, parser, asio::as_tuple(asio::use_awaitable));
        m_stream.expires_never();
        m_phase = Phase::handling;

        std::optional<HttpResponse> failure;
        if (read_ec == http::error::body_limit && m_routes->too_large)
            failure = m_routes->too_large(parser.get().version());
        else if (read_ec && read_ec != http::error::body_limit && parser.is_header_done() && !m_stopping &&
                 read_ec != asio::error::operation_aborted && m_routes->body_failed)
            failure = m_routes->body_failed(read_ec.message(), parser.get().version());
        if (read_ec) {
            if (failure) {
                failure->keep_alive(false);
                if (m_routes->decorate)
                    m_routes->decorate(*failure);
                co_await http::async_write(m_stream, *failure, asio::as_tuple(asio::use_awaitable));
                co_await drain_unread_body();
            }
            break;
        }

        HttpRequest request = parser.release();
        bool head = request.method() == http::verb::head;
        std::optional<HttpResponse> response = co_await m_routes->handle(request, *this);
        if (!response)
            break; // the handler took the stream over and has finished with it

        // Answer; a stop or the client's wish ends the connection after it.
        bool keep_alive = request.keep_alive() && !m_stopping;
        response->keep_alive(keep_alive);
        if (m_routes->decorate)
            m_routes->decorate(*response);
        if (head)
            response->body().clear(); // the head keeps the length of the body a GET would get
        auto [write_ec, write_size] =
            co_await http::async_write(m_stream, *response, asio::as_tuple(asio::use_awaitable));
        if (write_ec || !keep_alive)
            break;
    }
    if (m_registered) {
        close();
        leave_server();
    }
}

} // namespace zornes::agent_bridge
