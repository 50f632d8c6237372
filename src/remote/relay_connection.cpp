#include "remote/relay_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace zornes::remote {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

using WebSocket = websocket::stream<beast::tcp_stream>;
using Subscription = net_server::BroadcastChannel<SharedRelayMessage>::Subscription;

std::atomic<uint64_t> g_next_connection_id{1};

uint64_t take_connection_id() { return g_next_connection_id.fetch_add(1); }

namespace {

// The writing side: every message of another connection, unchanged, in channel order.
asio::awaitable<void> relay_forwarder(std::shared_ptr<WebSocket> socket, std::shared_ptr<Subscription> subscription,
                                      uint64_t id, std::chrono::milliseconds write_timeout)
{
    for (;;) {
        auto received = co_await subscription->recv();
        if (received.status != net_server::RecvStatus::message)
            break; // lagged, closed or aborted: this connection receives nothing more
        SharedRelayMessage message = std::move(*received.value);
        if (message->from == id)
            continue;
        socket->text(true);
        // A peer that stops reading is cut off after the write deadline (the whole connection closes).
        beast::get_lowest_layer(*socket).expires_after(write_timeout);
        auto [ec, n] = co_await socket->async_write(asio::buffer(message->text), asio::as_tuple(asio::use_awaitable));
        beast::get_lowest_layer(*socket).expires_never();
        if (ec)
            break;
    }
    subscription->interrupt(); // nothing more is queued for this connection
}

} // namespace

asio::awaitable<void> relay_connection(beast::tcp_stream stream, net_server::HttpRequest request,
                                       std::shared_ptr<RemoteRelay> relay, net_server::ConnectionSlot slot,
                                       std::chrono::milliseconds write_timeout)
{
    auto socket = std::make_shared<WebSocket>(std::move(stream));
    socket->read_message_max(RELAY_MESSAGE_LIMIT);
    // Subscribed before the 101 goes out: a client may be sent to as soon as its handshake ends.
    auto subscription = relay->channel.subscribe(co_await asio::this_coro::executor);
    // A client sends frames only after the 101, so nothing of the WebSocket lies in the HTTP read buffer.
    socket->next_layer().expires_after(write_timeout);
    auto [accept_ec] = co_await socket->async_accept(request, asio::as_tuple(asio::use_awaitable));
    socket->next_layer().expires_never();
    if (accept_ec) {
        subscription->interrupt();
        co_return;
    }

    uint64_t id = take_connection_id();
    asio::co_spawn(co_await asio::this_coro::executor, relay_forwarder(socket, subscription, id, write_timeout),
                   asio::detached);

    beast::flat_buffer frames;
    bool left = false;
    for (;;) {
        auto [ec, n] = co_await socket->async_read(frames, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            // a close frame, a message over the limit, a read error or the end of the stream
            left = ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset;
            break;
        }
        if (socket->got_text())
            relay->channel.send(std::make_shared<const RelayMessage>(
                RelayMessage{beast::buffers_to_string(frames.data()), id}));
        frames.consume(frames.size());
    }
    subscription->interrupt();
    // The others learn at once that a client went away (closed, or its peer vanished): a phone that did says
    // nothing on its data channel. A connection the relay itself ended (too large, too slow) is not told.
    if (left)
        relay->channel.send(std::make_shared<const RelayMessage>(RelayMessage{std::string(PEER_LEFT_TEXT), id}));
    boost::system::error_code ignored;
    beast::get_lowest_layer(*socket).socket().close(ignored);
    slot.release();
}

} // namespace zornes::remote
