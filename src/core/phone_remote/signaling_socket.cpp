#include "core/phone_remote/signaling_socket.hpp"

#include "core/foundation/close_on_exec_socket.hpp"
#include "core/net/web_url.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>

namespace zornes::phone_remote {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

constexpr std::chrono::seconds CONNECT_TIMEOUT{10};
/// The relay never carries larger frames.
constexpr std::size_t FRAME_LIMIT = 64 * 1024;

} // namespace

struct SignalingSocket::Stream {
    explicit Stream(asio::any_io_executor executor) : socket(std::move(executor)) {}
    websocket::stream<beast::tcp_stream> socket;
};

std::shared_ptr<SignalingSocket> SignalingSocket::open(asio::any_io_executor executor, std::string url,
                                                       SignalingHandlers handlers)
{
    std::shared_ptr<SignalingSocket> socket(new SignalingSocket(executor, std::move(handlers)));
    socket->run(std::move(url));
    return socket;
}

SignalingSocket::SignalingSocket(asio::any_io_executor executor, SignalingHandlers handlers)
    : m_executor(executor), m_handlers(std::move(handlers)), m_stream(std::make_shared<Stream>(executor))
{
}

SignalingSocket::~SignalingSocket() { close(); }

/// The connection's whole life: connect, upgrade, then read until the end. Plain statements only:
/// g++ 12 mishandles temporaries of conditional expressions held across a suspension.
asio::awaitable<void> SignalingSocket::session(std::weak_ptr<SignalingSocket> weak, std::shared_ptr<Stream> stream,
                                               std::string url)
{
    auto fail = [&weak](const std::string& message) {
        auto self = weak.lock();
        if (self && !self->m_closed && self->m_handlers.onError)
            self->m_handlers.onError(message);
    };
    auto parsed = net::parseAbsoluteUrl(url);
    if (!parsed || parsed->scheme() != "ws") {
        fail("The relay address is not a ws:// address.");
        co_return;
    }
    std::string host = parsed->host();
    std::string port = "80";
    if (parsed->has_port())
        port = std::string(parsed->port());
    std::string target = std::string(parsed->encoded_path());
    if (target.empty())
        target = "/";
    if (parsed->has_query())
        target += "?" + std::string(parsed->encoded_query());

    auto& socket = stream->socket;
    boost::system::error_code ec;
    tcp::resolver resolver(socket.get_executor());
    tcp::resolver::results_type endpoints =
        co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        fail(ec.message());
        co_return;
    }
    beast::get_lowest_layer(socket).expires_after(CONNECT_TIMEOUT);
    ec = co_await connectCloseOnExec(beast::get_lowest_layer(socket), endpoints);
    if (ec) {
        fail(ec.message());
        co_return;
    }
    socket.read_message_max(FRAME_LIMIT);
    std::string authority = host + ":" + port;
    co_await socket.async_handshake(authority, target, asio::redirect_error(asio::use_awaitable, ec));
    beast::get_lowest_layer(socket).expires_never();
    if (ec) {
        fail(ec.message());
        co_return;
    }
    socket.text(true);
    {
        auto self = weak.lock();
        if (!self || self->m_closed)
            co_return;
        self->m_open = true;
        if (self->m_handlers.onOpen)
            self->m_handlers.onOpen();
        self->writeNext();
    }

    beast::flat_buffer frames;
    for (;;) {
        co_await socket.async_read(frames, asio::redirect_error(asio::use_awaitable, ec));
        auto self = weak.lock();
        if (!self || self->m_closed)
            co_return;
        if (ec) {
            self->m_open = false;
            if (self->m_handlers.onClose)
                self->m_handlers.onClose();
            co_return;
        }
        if (socket.got_text() && self->m_handlers.onText)
            self->m_handlers.onText(beast::buffers_to_string(frames.data()));
        frames.consume(frames.size());
    }
}

void SignalingSocket::run(std::string url)
{
    asio::co_spawn(m_executor, session(weak_from_this(), m_stream, std::move(url)), asio::detached);
}

void SignalingSocket::send(std::string text)
{
    if (!isOpen())
        return;
    m_queue.push_back(std::move(text));
    writeNext();
}

void SignalingSocket::writeNext()
{
    if (m_writing || m_queue.empty() || !isOpen())
        return;
    m_writing = true;
    auto text = std::make_shared<std::string>(std::move(m_queue.front()));
    m_queue.pop_front();
    m_stream->socket.async_write(asio::buffer(*text),
                                 [weak = weak_from_this(), text, stream = m_stream](boost::system::error_code ec, std::size_t) {
                                     auto self = weak.lock();
                                     if (!self)
                                         return;
                                     self->m_writing = false;
                                     if (!ec)
                                         self->writeNext();
                                 });
}

void SignalingSocket::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_queue.clear();
    if (m_open && !m_writing) {
        // A close frame, then the socket goes; the stream stays alive until the close completes.
        m_stream->socket.async_close(websocket::close_code::normal,
                                     [stream = m_stream](boost::system::error_code) {
                                         boost::system::error_code ignored;
                                         beast::get_lowest_layer(stream->socket).socket().close(ignored);
                                     });
    } else {
        boost::system::error_code ignored;
        beast::get_lowest_layer(m_stream->socket).socket().close(ignored);
    }
    m_open = false;
}

} // namespace zornes::phone_remote
