#pragma once
// A small blocking HTTP client for the server tests. It talks to loopback
// addresses only, with a deadline on every call, and returns the raw status,
// headers and body, so the tests see exactly what an outside agent would.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zornes::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

inline constexpr auto CLIENT_DEADLINE = std::chrono::seconds(20);

struct ClientResponse {
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;

    std::string header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

/// One request to 127.0.0.1:port, from `source_address` when given (another loopback address).
/// `host` defaults to "127.0.0.1:<port>"; an empty `host` sends none.
inline ClientResponse loopback_request(uint16_t port, http::verb method, const std::string& target,
                                       const Headers& headers = {}, const std::string& body = {},
                                       std::optional<std::string> host = std::nullopt,
                                       std::optional<std::string> source_address = std::nullopt)
{
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(CLIENT_DEADLINE);
    stream.socket().open(asio::ip::tcp::v4());
    if (source_address)
        stream.socket().bind(asio::ip::tcp::endpoint(asio::ip::make_address(*source_address), 0));
    stream.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    http::request<http::string_body> request{method, target, 11};
    std::string host_value = host.value_or("127.0.0.1:" + std::to_string(port));
    if (!host_value.empty())
        request.set(http::field::host, host_value);
    for (const auto& [name, value] : headers)
        request.set(name, value);
    request.body() = body;
    if (!body.empty() || method == http::verb::post)
        request.prepare_payload();
    // A server may answer (413) and stop reading before the whole body is sent; read its answer anyway.
    http::async_write(stream, request, [](boost::system::error_code, std::size_t) {});
    io.run();
    io.restart();

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    if (method == http::verb::head)
        parser.skip(true);
    stream.expires_after(CLIENT_DEADLINE);
    boost::system::error_code read_ec;
    http::async_read(stream, buffer, parser, [&](boost::system::error_code ec, std::size_t) { read_ec = ec; });
    io.run();
    if (read_ec)
        throw boost::system::system_error(read_ec, "reading the response");
    ClientResponse out;
    out.status = static_cast<int>(parser.get().result_int());
    for (const auto& field : parser.get()) {
        std::string name(field.name_string());
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.headers[name] = std::string(field.value());
    }
    out.body = parser.get().body();
    return out;
}

/// True when something accepts connections on 127.0.0.1:port.
inline bool loopback_port_open(uint16_t port)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    return !ec;
}

/// How a raw connection is made: its own loopback source address, a small receive buffer.
struct RawOptions {
    std::optional<std::string> source_address;
    std::optional<int> receive_buffer;
};

/// A raw connection that reads bytes as they come, for streams; every read has the client deadline.
class RawConnection {
public:
    explicit RawConnection(uint16_t port, RawOptions options = {}) : m_stream(m_io)
    {
        auto& socket = m_stream.socket();
        socket.open(asio::ip::tcp::v4());
        if (options.receive_buffer)
            socket.set_option(asio::socket_base::receive_buffer_size(*options.receive_buffer));
        if (options.source_address)
            socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address(*options.source_address), 0));
        socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }

    void send(const std::string& bytes) { asio::write(m_stream.socket(), asio::buffer(bytes)); }
    /// Ends the sending side only (a half-close); the connection still reads.
    void end_sending() { m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send); }
    /// Drops the connection with a reset instead of an orderly close.
    void reset()
    {
        m_stream.socket().set_option(asio::socket_base::linger(true, 0));
        m_stream.socket().close();
    }

    /// Reads until the bytes received so far contain `needle`; false at the end of the stream.
    bool read_until_contains(const std::string& needle)
    {
        while (m_received.find(needle, m_consumed) == std::string::npos) {
            if (!read_some())
                return false;
        }
        m_consumed = m_received.find(needle, m_consumed) + needle.size();
        return true;
    }

    /// Reads until the server closes the connection; true when it did (not the client deadline).
    bool read_until_closed()
    {
        while (read_some()) {
        }
        return m_closed;
    }

    const std::string& received() const { return m_received; }

private:
    bool read_some()
    {
        char chunk[16384];
        boost::system::error_code ec;
        std::size_t n = 0;
        m_stream.expires_after(CLIENT_DEADLINE);
        m_stream.async_read_some(asio::buffer(chunk), [&](boost::system::error_code e, std::size_t got) {
            ec = e;
            n = got;
        });
        m_io.restart();
        m_io.run();
        m_received.append(chunk, n);
        if (ec) {
            m_closed = ec == asio::error::eof || ec == asio::error::connection_reset;
            return false;
        }
        return true;
    }

    asio::io_context m_io;
    beast::tcp_stream m_stream;
    std::string m_received;
    std::size_t m_consumed = 0;
    bool m_closed = false;
};

/// Polls `done` until it holds, for at most the client deadline; false when it never did.
/// Many connections that send nothing: each is opened and then left idle, from the given
/// loopback source addresses in turn.
class IdleFlood {
public:
    IdleFlood(uint16_t port, std::size_t count, const std::vector<std::string>& sources = {"127.0.0.1"})
    {
        m_sockets.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            auto& socket = m_sockets.emplace_back(m_io);
            socket.open(asio::ip::tcp::v4());
            socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address(sources[i % sources.size()]), 0));
            socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
            socket.non_blocking(true);
        }
    }

    /// The server has closed connection `i` (it reads as ended or reset, not as waiting).
    bool closed(std::size_t i)
    {
        char byte;
        boost::system::error_code ec;
        m_sockets[i].read_some(asio::buffer(&byte, 1), ec);
        return ec && ec != asio::error::would_block;
    }

private:
    asio::io_context m_io;
    std::vector<asio::ip::tcp::socket> m_sockets;
};

template <class Condition>
bool eventually(Condition done)
{
    auto until = std::chrono::steady_clock::now() + CLIENT_DEADLINE;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace zornes::testing
