#pragma once
// The open connection behind a response whose body is still to be read: it
// hands the body out piece by piece within the body limit (or, for a refused
// response, quietly up to its prefix) and watches the wait between pieces.
// Internal to the HTTP client; core thread.

#include "core/net/http_connection.hpp"

#include <boost/asio/steady_timer.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace zornes::net {

/// Bytes pulled from the socket per read of a streamed body.
inline constexpr std::size_t CHUNK_BUFFER_SIZE = 64 * 1024;
/// Largest response header accepted.
inline constexpr std::uint32_t HEADER_LIMIT = 64 * 1024;

/// The open connection behind a response whose body is still to be read. A
/// piece holds every body byte one socket read brought (up to 64 KB), not one
/// HTTP chunk, so a fast stream costs a read and a resumption per piece. The
/// wait between body pieces is watched by one timer per body, not one per read:
/// each read notes when it started, and the timer, when it fires, either waits
/// on to that read's deadline or, past it, cancels the read.
class BodyReader {
public:
    BodyReader(std::unique_ptr<Connection> connection, std::string url, Deadline deadline)
        : m_connection(std::move(connection)), m_url(std::move(url)), m_deadline(deadline),
          m_watch(m_connection->tcp().get_executor())
    {
        m_parser.header_limit(HEADER_LIMIT);
        m_parser.body_limit(boost::none);
        // Room for a whole piece per socket read; Beast would start at 512 bytes and grow slowly.
        m_buffer.reserve(CHUNK_BUFFER_SIZE);
    }

    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;
    // A wait already done but not yet handled finds the reader gone.
    ~BodyReader() { *m_alive = false; }

    boost::beast::http::response_parser<boost::beast::http::buffer_body>& parser() { return m_parser; }
    boost::beast::flat_buffer& buffer() { return m_buffer; }
    Connection& connection() { return *m_connection; }
    bool done() const { return m_done; }

    void skipBody() { m_parser.skip(true); }

    /// Past `bytes` of body the read fails with TooLarge, or, when `quietly`,
    /// ends there as if the body were complete.
    void limit(std::size_t bytes, bool quietly)
    {
        m_limit = bytes;
        m_quiet = quietly;
    }

    void finish()
    {
        m_done = true;
        m_watch.cancel();
        m_connection->close();
    }

    /// The next piece of the body as it arrived; nothing once it ended.
    boost::asio::awaitable<std::optional<std::string>> next();

private:
    /// Parses what the last read left buffered into the current piece, without reading again,
    /// until the piece is full or only part of an element is left; returns a parse fault.
    boost::system::error_code parseBuffered();
    /// Ends the body on a failed read with the error it means; never returns.
    [[noreturn]] void failRead(boost::system::error_code ec);
    /// Starts the body's timer for the read under way; the stream itself then waits without a deadline.
    void watch();
    void waitUntil(Clock::time_point at);
    void onWatch();

    std::unique_ptr<Connection> m_connection;
    std::string m_url;
    Deadline m_deadline;
    boost::asio::steady_timer m_watch;
    Clock::time_point m_readStarted;
    bool m_reading = false;
    bool m_watching = false;
    bool m_timedOut = false;
    bool m_streamDisarmed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    boost::beast::flat_buffer m_buffer;
    boost::beast::http::response_parser<boost::beast::http::buffer_body> m_parser;
    std::array<char, CHUNK_BUFFER_SIZE> m_chunk{};
    bool m_done = false;
    /// A parse fault found past a piece already handed out; the next call reports it.
    boost::system::error_code m_deferred;
    std::size_t m_read = 0;
    std::size_t m_limit = DEFAULT_BODY_LIMIT;
    bool m_quiet = false;
};

} // namespace zornes::net
