/*
 * Sends the messages of an event channel to one HTTP client as a chunked response.
 * bridge_event_stream writes the head, starts a background read that notices the client leaving,
 * then loops on the subscription's recv, turning messages and keep-alive time-outs into chunks
 * through write_chunk. The background read ends the stream by interrupting the subscription, so
 * the loop needs only one place to wait. The way the loop ended decides whether a closing chunk is
 * tried.
 */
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

#include "net_server/wake_signal.hpp"

#include <array>

namespace zornes::agent_bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net_server::RecvStatus;

namespace {

constexpr std::string_view KEEP_ALIVE_COMMENT = ":\n\n";
// The chunk that ends a chunked body.
constexpr std::string_view LAST_CHUNK = "0\r\n\r\n";

// Ends the stream as soon as the client closes its side (or sends anything at all).
void watch_for_peer_close(beast::tcp_stream& stream, std::shared_ptr<EventChannel::Subscription> subscription)
{
    // The read completes long after this function has returned, so its handler holds the buffer
    // and the subscription alive.
    auto scratch = std::make_shared<std::array<char, 64>>();
    // Error, end of stream and received bytes all lead to the same interrupt. The read goes to the
    // socket itself, not through the tcp_stream, so the stream's time-out handling does not cover
    // it.
    stream.socket().async_read_some(asio::buffer(*scratch),
                                    [scratch, subscription](boost::system::error_code, std::size_t) {
                                        subscription->interrupt();
                                    });
}

// Returns false on any error, an expired deadline included. The text is not copied, so it must
// stay alive until the await ends; a temporary in the caller's co_await expression does.
asio::awaitable<bool> write_chunk(net_server::HttpSession& session, std::string_view text)
{
    auto& stream = session.stream();
    stream.expires_after(session.limits().write_timeout);
    auto [ec, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(text.data(), text.size())),
                                              asio::as_tuple(asio::use_awaitable));
    // The deadline is lifted again so that the quiet time between two messages does not count
    // against the next write.
    stream.expires_never();
    co_return !ec;
}

} // namespace

// A message {"a":1} becomes the line data: {"a":1} and an empty line, which ends the event. The
// message must hold no line break, since the client would read what follows as a new field.
std::string sse_event_text(std::string_view message)
{
    std::string text = "data: ";
    text.append(message).append("\n\n");
    return text;
}

asio::awaitable<void> bridge_event_stream(net_server::HttpSession& session,
                                          std::shared_ptr<EventChannel::Subscription> subscription,
                                          std::chrono::milliseconds keep_alive, unsigned version, bool head_only)
{
    auto& stream = session.stream();
    http::response<http::empty_body> head{http::status::ok, version};
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-cache");
    // Nothing can follow the stream on this connection, so the head announces the close.
    head.keep_alive(false);
    if (!head_only)
        head.chunked(true);
    http::response_serializer<http::empty_body> serializer(head);
    stream.expires_after(session.limits().write_timeout);
    auto [head_ec, head_size] =
        co_await http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable));
    stream.expires_never();
    if (head_ec || head_only)
        co_return;

    // Started only once the head is out, so a HEAD request or a failed head returns with no read
    // pending.
    watch_for_peer_close(stream, subscription);
    bool written = true;
    for (;;) {
        // The deadline is computed anew on each pass, so the interval counts from the last thing
        // handled. With 15 seconds and a message sent at second 10, the next comment is due at
        // about second 25.
        auto received = co_await subscription->recv(WakeSignal::Clock::now() + keep_alive);
        switch (received.status) {
        case RecvStatus::message:
            written = co_await write_chunk(session, sse_event_text(*received.value));
            break;
        case RecvStatus::lagged:
            // The lost messages are skipped; the next receive gives the oldest still held.
            break;
        case RecvStatus::timed_out:
            written = co_await write_chunk(session, KEEP_ALIVE_COMMENT);
            break;
        // This break leaves only the switch; the test below it ends the loop.
        case RecvStatus::closed:
        case RecvStatus::interrupted:
            break;
        }
        if (!written || received.status == RecvStatus::closed || received.status == RecvStatus::interrupted)
            break;
    }
    subscription->interrupt();
    // A closing chunk for a client still reading, only if the socket takes it at once; else
    // the client stopped reading, and what it has not read is dropped with the connection.
    if (!written || !session.write_now(asio::buffer(LAST_CHUNK.data(), LAST_CHUNK.size())))
        session.abort_on_close();
}

} // namespace zornes::agent_bridge
