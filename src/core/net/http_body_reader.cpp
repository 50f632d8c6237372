/*
 * Hands out a response body piece by piece, reading through one reused chunk and copying each
 * piece into a string. Errors found while parsing beyond a good piece are held back until that
 * piece has been delivered. A timer watches the pending read and cancels the socket when the
 * deadline runs out; the read then resumes with an error that failRead() sorts into timeout,
 * cancellation, truncation or protocol failure.
 */
#include "core/net/http_body_reader.hpp"

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

#include <utility>

namespace zornes::net {

namespace asio = boost::asio;
namespace http = boost::beast::http;

asio::awaitable<std::optional<std::string>> BodyReader::next()
{
    while (!m_done) {
        if (m_parser.is_done()) {
            finish();
            break;
        }
        auto& body = m_parser.get().body();
        body.data = m_chunk.data();
        body.size = m_chunk.size();
        // A deferred error is taken and cleared here, and it skips the read.
        boost::system::error_code ec = std::exchange(m_deferred, {});
        if (!ec) {
            m_readStarted = Clock::now();
            m_reading = true;
            if (!m_watching)
                watch();
            ec = co_await m_connection->readSome(m_buffer, m_parser);
            m_reading = false;
            // need_buffer means that the chunk is full, which is normal progress.
            if (ec == http::error::need_buffer)
                ec = {};
            // A TLS peer that closes without close_notify ends a body that runs to the close.
            if (ec == asio::ssl::error::stream_truncated && m_parser.need_eof()) {
                ec = {};
                m_parser.put_eof(ec);
            }
            // A fault further on in what this read brought is reported by the next call.
            if (!ec)
                m_deferred = parseBuffered();
        }
        if (ec)
            failRead(ec);
        // body.size is the space left: a chunk of 4,096 with 1,000 left holds 3,096 bytes. A read
        // can yield none, for instance when it brought just chunk framing, and the loop then reads
        // on.
        std::size_t produced = m_chunk.size() - body.size;
        if (produced == 0)
            continue;
        // With a limit of 100 and 90 bytes handed out, a piece of 20 is too long: a quiet reader
        // gets its first 10 bytes, another gets TooLarge.
        if (m_read + produced > m_limit) {
            finish();
            if (!m_quiet)
                fail(NetworkFailure::TooLarge, m_url,
                     "the response body grew past " + std::to_string(m_limit) + " bytes");
            produced = m_limit - m_read;
            m_read = m_limit;
            if (produced == 0)
                break;
            co_return std::string(m_chunk.data(), produced);
        }
        m_read += produced;
        co_return std::string(m_chunk.data(), produced);
    }
    co_return std::nullopt;
}

// Parses what is already buffered into the rest of the chunk, so one call can return more without
// another read. body is a reference, so its size shrinks as put() writes.
boost::system::error_code BodyReader::parseBuffered()
{
    const auto& body = m_parser.get().body();
    while (body.size > 0 && m_buffer.size() > 0 && !m_parser.is_done()) {
        boost::system::error_code ec;
        const std::size_t used = m_parser.put(m_buffer.data(), ec);
        m_buffer.consume(used);
        // An incomplete element waits for the next read; a full piece is handed out.
        if (ec == http::error::need_more || ec == http::error::need_buffer)
            break;
        if (ec)
            return ec;
        if (used == 0)
            break;
    }
    return {};
}

void BodyReader::failRead(boost::system::error_code ec)
{
    finish();
    // A timeout and a caller's cancellation arrive as the same kind of error; m_timedOut tells
    // them apart and must be tested first.
    if (isCancellation(ec) && m_timedOut)
        m_deadline.timedOut(m_url, "timed out waiting for the response body");
    if (isCancellation(ec))
        throwCancelled();
    if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::ssl::error::stream_truncated || ec == asio::error::connection_reset)
        fail(NetworkFailure::Truncated, m_url, "network error: the connection closed before the response was complete");
    fail(NetworkFailure::Protocol, m_url, "network error: " + ec.message());
}

void BodyReader::watch()
{
    const Deadline::Expiry first = m_deadline.idleExpiry(m_readStarted);
    // The stream's own expiry is switched off once, leaving this timer to decide.
    if (!m_streamDisarmed) {
        m_connection->tcp().expires_never();
        m_streamDisarmed = true;
    }
    if (!first.at)
        return;
    m_watching = true;
    waitUntil(*first.at);
}

void BodyReader::waitUntil(Clock::time_point at)
{
    m_watch.expires_at(at);
    // A cancelled wait (the body ended, the reader is gone) touches nothing.
    m_watch.async_wait([this, alive = m_alive](boost::system::error_code ec) {
        if (!ec && *alive)
            onWatch();
    });
}

void BodyReader::onWatch()
{
    if (m_done || !m_reading) {
        // Between reads nothing is watched; the next read starts the timer again.
        m_watching = false;
        return;
    }
    // The timer is not restarted for each read. If set for 30 s and a newer read moved the expiry
    // to 50 s, it waits again until 50 s.
    const Deadline::Expiry due = m_deadline.idleExpiry(m_readStarted);
    if (due.at && Clock::now() < *due.at) {
        waitUntil(*due.at);
        return;
    }
    m_deadline.ranOut(due);
    // Set before the cancel, so the resumed read finds it.
    m_timedOut = true;
    m_watching = false;
    boost::system::error_code ignored;
    m_connection->tcp().socket().cancel(ignored);
}

} // namespace zornes::net
