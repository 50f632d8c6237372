#include "agent_bridge/event_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <array>

namespace zornes::agent_bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::string_view KEEP_ALIVE_COMMENT = ":\n\n";

// Ends the stream as soon as the client closes its side (or sends anything at all).
void watch_for_peer_close(beast::tcp_stream& stream, std::shared_ptr<EventChannel::Subscription> subscription)
{
    auto scratch = std::make_shared<std::array<char, 64>>();
    stream.socket().async_read_some(asio::buffer(*scratch),
                                    [scratch, subscription](boost::system::error_code, std::size_t) {
                                        subscription->interrupt();
                                    });
}

asio::awaitable<bool> write_chunk(beast::tcp_stream& stream, std::string_view text)
{
    auto [ec, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(text.data(), text.size())),
                                              asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

} // namespace

std::string sse_event_text(std::string_view message)
{
    std::string text = "data: ";
    text.append(message).append("\n\n");
    return text;
}

asio::awaitable<void> bridge_event_stream(beast::tcp_stream& stream,
                                          std::shared_ptr<EventChannel::Subscription> subscription,
                                          std::chrono::milliseconds keep_alive, unsigned version, bool head_only)
{
    http::response<http::empty_body> head{http::status::ok, version};
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-cache");
    head.keep_alive(false);
    if (!head_only)
        head.chunked(true);
    http::response_serializer<http::empty_body> serializer(head);
    auto [head_ec, head_size] =
        co_await http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable));
    if (head_ec || head_only)
        co_return;

    watch_for_peer_close(stream, subscription);
    for (;;) {
        auto received = co_await subscription->recv(WakeSignal::Clock::now() + keep_alive);
        bool written = true;
        switch (received.status) {
        case RecvStatus::message:
            written = co_await write_chunk(stream, sse_event_text(*received.value));
            break;
        case RecvStatus::lagged:
            // The lost messages are skipped; the next receive gives the oldest still held.
            break;
        case RecvStatus::timed_out:
            written = co_await write_chunk(stream, KEEP_ALIVE_COMMENT);
            break;
        case RecvStatus::closed:
        case RecvStatus::interrupted:
            written = false;
            break;
        }
        if (!written)
            break;
    }
    // A closing chunk for a client still listening; a failure means it is gone already.
    co_await asio::async_write(stream, http::make_chunk_last(), asio::as_tuple(asio::use_awaitable));
}

} // namespace zornes::agent_bridge
