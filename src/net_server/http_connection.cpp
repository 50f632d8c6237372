#include "net_server/http_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <array>
#include <chrono>

namespace zornes::net_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// How much of a refused body is read and thrown away before the connection closes.
constexpr auto DRAIN_TIMEOUT = std::chrono::seconds(2);
constexpr std::size_t DRAIN_LIMIT = 8 * 1024 * 1024;
// How much a waiting request reads ahead while it watches for its client going away.
constexpr std::size_t PEEK_SIZE = 4096;

bool expects_continue(const HttpRequest& head)
{
    auto it = head.find(http::field::expect);
    return it != head.end() && beast::iequals(it->value(), "100-continue");
}

// After the end of the client's stream: whether it only ended its sending side (the connection waits
// to close, CLOSE_WAIT) rather than reset it (closed); the read itself may report a reset as an end.
bool half_closed(asio::ip::tcp::socket& socket)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    return info.tcpi_state == TCP_CLOSE_WAIT;
}

} // namespace

HttpSession::HttpSession(asio::ip::tcp::socket socket, std::shared_ptr<const HttpRoutes> routes, ConnectionSlot slot)
    : m_stream(std::move(socket)), m_routes(std::move(routes)), m_slot(std::move(slot))
{
}

void HttpSession::start(asio::ip::tcp::socket socket, std::shared_ptr<const HttpRoutes> routes,
                        std::shared_ptr<ConnectionRegistry> registry, ConnectionSlot slot)
{
    uint64_t id = slot.id();
    auto session = std::make_shared<HttpSession>(std::move(socket), std::move(routes), std::move(slot));
    registry->attach(id, session->weak_from_this());
    auto executor = session->m_stream.get_executor();
    asio::co_spawn(executor, [session]() { return session->run(); }, asio::detached);
}

void HttpSession::stop()
{
    asio::post(m_stream.get_executor(), [self = shared_from_this()] {
        self->m_stopping = true;
        error_code ignored;
        if (self->m_phase == Phase::reading) {
            self->m_stream.socket().cancel(ignored);
        } else if (self->m_phase == Phase::streaming) {
            if (self->m_interrupt)
                self->m_interrupt();
            self->m_stream.socket().cancel(ignored); // a write blocked on a client that does not read ends too
        }
    });
}

void HttpSession::enter_streaming(std::function<void()> interrupt)
{
    m_phase = Phase::streaming;
    m_interrupt = std::move(interrupt);
    if (m_stopping && m_interrupt)
        m_interrupt();
}

bool HttpSession::write_now(asio::const_buffer bytes)
{
    auto& socket = m_stream.socket();
    error_code ec;
    bool was_non_blocking = socket.non_blocking();
    socket.non_blocking(true, ec);
    std::size_t written = ec ? 0 : socket.write_some(bytes, ec);
    socket.non_blocking(was_non_blocking, ec);
    return written == bytes.size();
}

asio::awaitable<void> HttpSession::until_peer_gone()
{
    auto [ec, n] =
        co_await m_stream.socket().async_read_some(m_buffer.prepare(PEEK_SIZE), asio::as_tuple(asio::use_awaitable));
    if (ec && !(ec == asio::error::eof && half_closed(m_stream.socket())))
        co_return; // the connection was reset or failed: the client is gone
    m_buffer.commit(n);
    // The client only ended its sending side (it still reads the answer), or it is still there and
    // sends ahead (a pipelined request): stop watching, wait to be cancelled.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        co_return;
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
}

ConnectionSlot HttpSession::leave_server()
{
    m_slot.leave_server();
    return std::move(m_slot);
}

asio::awaitable<bool> HttpSession::write_response(HttpResponse& response)
{
    if (m_routes->decorate)
        m_routes->decorate(response);
    m_stream.expires_after(m_routes->limits.write_timeout);
    auto [ec, n] = co_await http::async_write(m_stream, response, asio::as_tuple(asio::use_awaitable));
    m_stream.expires_never();
    co_return !ec;
}

asio::awaitable<void> HttpSession::refuse(HttpResponse& response, bool head_only, bool body_unread)
{
    response.keep_alive(false);
    if (head_only)
        response.body().clear();
    bool written = co_await write_response(response);
    if (written && body_unread)
        co_await drain_unread_body();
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
    auto& socket = m_stream.socket();
    if (!socket.is_open())
        return;
    if (m_abort_on_close)
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
    else
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

asio::awaitable<void> HttpSession::run()
{
    const ServerLimits& limits = m_routes->limits;
    while (!m_stopping) {
        // The whole head within its deadline; an idle or slow client is cut here, or sooner
        // when the server is full and it is the oldest one waiting.
        m_phase = Phase::reading;
        m_slot.set_waiting(true);
        http::request_parser<http::string_body> parser;
        parser.body_limit(boost::none); // a declared length is judged below, with its own answer
        m_stream.expires_after(limits.header_timeout);
        auto [head_ec, head_size] =
            co_await http::async_read_header(m_stream, m_buffer, parser, asio::as_tuple(asio::use_awaitable));
        m_stream.expires_never();
        if (head_ec)
            break;
        m_slot.set_waiting(false);
        m_phase = Phase::handling;
        unsigned version = parser.get().version();
        bool head_only = parser.get().method() == http::verb::head;

        // Door checks on the head alone: a declared body over the limit first, then the routes' own.
        std::optional<HttpResponse> refusal;
        if (auto declared = parser.content_length(); declared && *declared > m_routes->body_limit) {
            if (!m_routes->too_large)
                break;
            refusal = m_routes->too_large(version);
        } else if (m_routes->check) {
            refusal = m_routes->check(parser.get());
        }
        if (refusal) {
            co_await refuse(*refusal, head_only, !parser.is_done());
            break;
        }

        // Only a head that passed has its body read, within the limit and the body deadline.
        if (!parser.is_done()) {
            m_phase = Phase::reading;
            parser.body_limit(m_routes->body_limit);
            if (expects_continue(parser.get())) {
                http::response<http::empty_body> go_on{http::status::continue_, version};
                m_stream.expires_after(limits.write_timeout);
                auto [continue_ec, continue_size] =
                    co_await http::async_write(m_stream, go_on, asio::as_tuple(asio::use_awaitable));
                if (continue_ec)
                    break;
            }
            m_stream.expires_after(limits.body_timeout);
            auto [body_ec, body_size] =
                co_await http::async_read(m_stream, m_buffer, parser, asio::as_tuple(asio::use_awaitable));
            m_stream.expires_never();
            m_phase = Phase::handling;
            if (body_ec) {
                std::optional<HttpResponse> failure;
                if (body_ec == http::error::body_limit && m_routes->too_large)
                    failure = m_routes->too_large(version);
                else if (body_ec != http::error::body_limit && body_ec != asio::error::operation_aborted &&
                         body_ec != beast::error::timeout && !m_stopping && m_routes->body_failed)
                    failure = m_routes->body_failed(body_ec.message(), version);
                if (failure)
                    co_await refuse(*failure, false, true);
                break;
            }
        }

        HttpRequest request = parser.release();
        std::optional<HttpResponse> response = co_await m_routes->handle(request, *this);
        if (!response)
            break; // the handler took the stream over and has finished with it

        // Answer; a stop or the client's wish ends the connection after it.
        bool keep_alive = request.keep_alive() && !m_stopping;
        response->keep_alive(keep_alive);
        if (head_only)
            response->body().clear(); // the head keeps the length of the body a GET would get
        bool written = co_await write_response(*response);
        if (!written || !keep_alive)
            break;
    }
    if (m_slot) {
        close();
        m_slot.release();
    }
}

} // namespace zornes::net_server
