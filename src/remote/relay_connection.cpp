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
using Subscription = agent_bridge::BroadcastChannel<RelayMessage>::Subscription;

std::atomic<uint64_t> g_next_connection_id{1};

uint64_t take_connection_id() { return g_next_connection_id.fetch_add(1); }

namespace {

// The writing side: every message of another connection, unchanged, in channel order.
asio::awaitable<void> relay_forwarder(std::shared_ptr<WebSocket> socket, std::shared_ptr<Subscription> subscription,
                                      uint64_t id)
{
    for (;;) {
        auto received = co_await subscription->recv();
        if (received.status != agent_bridge::RecvStatus::message)
            co_return; // lagged, closed or aborted: this connection receives nothing more
        if (received.value->from == id)
            continue;
        socket->text(true);
        auto [ec, n] = co_await socket->async_write(asio::buffer(received.value->text),
                                                    asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
    }
}

} // namespace

asio::awaitable<void> relay_connection(beast::tcp_stream stream, agent_bridge::HttpRequest request, std::shared_ptr<RemoteRelay> relay)
{
    auto socket = std::make_shared<WebSocket>(std::move(stream));
    // A client sends frames only after the 101, so nothing of the WebSocket lies in the HTTP read buffer.
    socket->next_layer().expires_never();
    auto [accept_ec] = co_await socket->async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (accept_ec)
        co_return;

    uint64_t id = take_connection_id();
    auto subscription = relay->channel.subscribe(co_await asio::this_coro::executor);
    asio::co_spawn(co_await asio::this_coro::executor, relay_forwarder(socket, subscription, id), asio::detached);

    beast::flat_buffer frames;
    for (;;) {
        auto [ec, n] = co_await socket->async_read(frames, asio::as_tuple(asio::use_awaitable));
        if (ec)
            break; // a close frame, a read error or the end of the stream
        if (socket->got_text())
            relay->channel.send(RelayMessage{beast::buffers_to_string(frames.data()), id});
        frames.consume(frames.size());
    }
    subscription->interrupt();
    boost::system::error_code ignored;
    beast::get_lowest_layer(*socket).socket().close(ignored);
}

} // namespace zornes::remote
