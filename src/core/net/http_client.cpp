#include "core/net/http_client.hpp"

#include "core/foundation/close_on_exec_socket.hpp"
#include "core/net/web_url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace zornes::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- helpers

namespace {

/// Bytes pulled from the socket per read of a streamed body.
constexpr std::size_t CHUNK_BUFFER_SIZE = 64 * 1024;
/// Largest response header accepted.
constexpr std::uint32_t HEADER_LIMIT = 64 * 1024;

constexpr auto awaitTuple = asio::as_tuple(asio::use_awaitable);

struct Target {
    bool tls = false;
    std::string host;
    std::string port;
    std::string pathAndQuery;
    /// scheme://host:port, for comparing origins across redirects.
    std::string origin;
    /// Host header value.
    std::string hostHeader;
};

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

[[noreturn]] void fail(NetworkFailure failure, std::string_view url, std::string_view detail)
{
    throw NetworkError(failure, "Failed to fetch " + displayUrl(url) + ": " + std::string(detail));
}

Target parseTarget(const std::string& url)
{
    auto parsed = parseAbsoluteUrl(url);
    if (!parsed)
        fail(NetworkFailure::InvalidUrl, url, "invalid URL");
    Target target;
    std::string scheme = lower(parsed->scheme());
    if (scheme != "http" && scheme != "https")
        fail(NetworkFailure::InvalidUrl, url, "unsupported scheme " + scheme);
    target.tls = scheme == "https";
    target.host = parsed->host_address();
    if (target.host.empty())
        fail(NetworkFailure::InvalidUrl, url, "URL without a host");
    std::string defaultPort = target.tls ? "443" : "80";
    target.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port()) : defaultPort;
    target.pathAndQuery = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query())
        target.pathAndQuery += "?" + std::string(parsed->encoded_query());
    std::string hostText = parsed->host_type() == boost::urls::host_type::ipv6 ? "[" + target.host + "]" : target.host;
    target.hostHeader = target.port == defaultPort ? hostText : hostText + ":" + target.port;
    target.origin = scheme + "://" + lower(hostText) + ":" + target.port;
    return target;
}

bool isIpAddress(const std::string& host)
{
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

bool isCancellation(const boost::system::error_code& ec)
{
    return ec == asio::error::operation_aborted;
}

[[noreturn]] void throwCancelled()
{
    throw boost::system::system_error(asio::error::operation_aborted);
}

/// Limits of one exchange: an overall deadline and the allowance of each step.
class Deadline {
public:
    /// When a step started at `start` runs out, which limit that is, and what it allowed.
    struct Expiry {
        std::optional<Clock::time_point> at;
        TimeoutPhase phase = TimeoutPhase::None;
        std::chrono::milliseconds allowance = NO_TIMEOUT;
    };

    Deadline(std::chrono::milliseconds total, std::chrono::milliseconds idle) : m_idle(idle), m_total(total)
    {
        if (total > NO_TIMEOUT)
            m_end = Clock::now() + total;
    }

    /// The step of `phase` allowed `step` (NO_TIMEOUT: only the overall deadline), started at `start`.
    Expiry expiry(Clock::time_point start, std::chrono::milliseconds step, TimeoutPhase phase) const
    {
        Expiry e{std::nullopt, phase, step};
        if (step > NO_TIMEOUT)
            e.at = start + step;
        if (m_end && (!e.at || *m_end < *e.at))
            e = Expiry{m_end, TimeoutPhase::Total, m_total};
        return e;
    }

    Expiry idleExpiry(Clock::time_point start) const { return expiry(start, m_idle, TimeoutPhase::Idle); }

    /// Arms the stream for one step and remembers which limit will run out first.
    void arm(beast::tcp_stream& stream, std::chrono::milliseconds step, TimeoutPhase phase)
    {
        Expiry e = expiry(Clock::now(), step, phase);
        ranOut(e);
        if (e.at)
            stream.expires_at(*e.at);
        else
            stream.expires_never();
    }

    void armIdle(beast::tcp_stream& stream, TimeoutPhase phase) { arm(stream, m_idle, phase); }

    /// Records the limit a wait ran out of, for `timedOut`.
    void ranOut(const Expiry& e)
    {
        m_phase = e.phase;
        m_allowance = e.allowance;
    }

    /// Fails with the wait that the last armed step ran out of.
    [[noreturn]] void timedOut(std::string_view url, std::string_view detail) const
    {
        throw NetworkError(NetworkFailure::Timeout, "Failed to fetch " + displayUrl(url) + ": " + std::string(detail),
                           m_phase, m_allowance);
    }

private:
    std::chrono::milliseconds m_idle;
    std::chrono::milliseconds m_total;
    std::optional<Clock::time_point> m_end;
    TimeoutPhase m_phase = TimeoutPhase::None;
    std::chrono::milliseconds m_allowance = NO_TIMEOUT;
};

/// One open connection, plain or TLS.
class Connection {
public:
    virtual ~Connection() = default;
    virtual beast::tcp_stream& tcp() = 0;
    virtual asio::awaitable<boost::system::error_code> handshake(const std::string& host) = 0;
    virtual asio::awaitable<boost::system::error_code> write(http::request<http::string_body>& request) = 0;
    virtual asio::awaitable<boost::system::error_code> readHeader(beast::flat_buffer& buffer,
                                                                  http::response_parser<http::buffer_body>& parser) = 0;
    virtual asio::awaitable<boost::system::error_code> readSome(beast::flat_buffer& buffer,
                                                                http::response_parser<http::buffer_body>& parser) = 0;

    void close()
    {
        boost::system::error_code ignored;
        tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
        tcp().close();
    }
};

template <class Stream>
class StreamConnection : public Connection {
public:
    template <class... Args>
    explicit StreamConnection(Args&&... args) : m_stream(std::forward<Args>(args)...)
    {
    }

    beast::tcp_stream& tcp() override { return beast::get_lowest_layer(m_stream); }

    asio::awaitable<boost::system::error_code> handshake(const std::string& host) override
    {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            (void)host;
            co_return boost::system::error_code{};
        } else {
            // SNI names the host; the verify callback checks the certificate names it too.
            if (!isIpAddress(host) && !SSL_set_tlsext_host_name(m_stream.native_handle(), host.c_str()))
                co_return boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
            m_stream.set_verify_mode(asio::ssl::verify_peer);
            m_stream.set_verify_callback(asio::ssl::host_name_verification(host));
            auto [ec] = co_await m_stream.async_handshake(asio::ssl::stream_base::client, awaitTuple);
            co_return ec;
        }
    }

    asio::awaitable<boost::system::error_code> write(http::request<http::string_body>& request) override
    {
        auto [ec, bytes] = co_await http::async_write(m_stream, request, awaitTuple);
        (void)bytes;
        co_return ec;
    }

    asio::awaitable<boost::system::error_code> readHeader(beast::flat_buffer& buffer,
                                                          http::response_parser<http::buffer_body>& parser) override
    {
        auto [ec, bytes] = co_await http::async_read_header(m_stream, buffer, parser, awaitTuple);
        (void)bytes;
        co_return ec;
    }

    asio::awaitable<boost::system::error_code> readSome(beast::flat_buffer& buffer,
                                                        http::response_parser<http::buffer_body>& parser) override
    {
        auto [ec, bytes] = co_await http::async_read_some(m_stream, buffer, parser, awaitTuple);
        (void)bytes;
        co_return ec;
    }

private:
    Stream m_stream;
};

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/// Headers that must not follow a redirect to another origin.
bool isCredentialHeader(const std::string& name)
{
    std::string key = lower(name);
    return key == "authorization" || key == "cookie" || key == "x-api-key" || key == "x-goog-api-key" ||
           key == "proxy-authorization";
}

} // namespace

// ---------------------------------------------------------------- body reader

/// The open connection behind a response whose body is still to be read. The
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
    }

    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;
    // A wait already done but not yet handled finds the reader gone.
    ~BodyReader() { *m_alive = false; }

    http::response_parser<http::buffer_body>& parser() { return m_parser; }
    beast::flat_buffer& buffer() { return m_buffer; }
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

    asio::awaitable<std::optional<std::string>> next()
    {
        while (!m_done) {
            if (m_parser.is_done()) {
                finish();
                break;
            }
            auto& body = m_parser.get().body();
            body.data = m_chunk.data();
            body.size = m_chunk.size();
            m_readStarted = Clock::now();
            m_reading = true;
            if (!m_watching)
                watch();
            auto ec = co_await m_connection->readSome(m_buffer, m_parser);
            m_reading = false;
            if (ec == http::error::need_buffer)
                ec = {};
            // A TLS peer that closes without close_notify ends a body that runs to the close.
            if (ec == asio::ssl::error::stream_truncated && m_parser.need_eof()) {
                ec = {};
                m_parser.put_eof(ec);
            }
            std::size_t produced = m_chunk.size() - body.size;
            if (ec) {
                finish();
                if (isCancellation(ec) && m_timedOut)
                    m_deadline.timedOut(m_url, "timed out waiting for the response body");
                if (isCancellation(ec))
                    throwCancelled();
                if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == asio::error::eof ||
                    ec == asio::ssl::error::stream_truncated || ec == asio::error::connection_reset)
                    fail(NetworkFailure::Truncated, m_url,
                         "network error: the connection closed before the response was complete");
                fail(NetworkFailure::Protocol, m_url, "network error: " + ec.message());
            }
            if (produced == 0)
                continue;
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

private:
    /// Starts the body's timer for the read under way; the stream itself then waits without a deadline.
    void watch()
    {
        const Deadline::Expiry first = m_deadline.idleExpiry(m_readStarted);
        if (!m_streamDisarmed) {
            m_connection->tcp().expires_never();
            m_streamDisarmed = true;
        }
        if (!first.at)
            return;
        m_watching = true;
        waitUntil(*first.at);
    }

    void waitUntil(Clock::time_point at)
    {
        m_watch.expires_at(at);
        // A cancelled wait (the body ended, the reader is gone) touches nothing.
        m_watch.async_wait([this, alive = m_alive](boost::system::error_code ec) {
            if (!ec && *alive)
                onWatch();
        });
    }

    void onWatch()
    {
        if (m_done || !m_reading) {
            // Between reads nothing is watched; the next read starts the timer again.
            m_watching = false;
            return;
        }
        const Deadline::Expiry due = m_deadline.idleExpiry(m_readStarted);
        if (due.at && Clock::now() < *due.at) {
            waitUntil(*due.at);
            return;
        }
        m_deadline.ranOut(due);
        m_timedOut = true;
        m_watching = false;
        boost::system::error_code ignored;
        m_connection->tcp().socket().cancel(ignored);
    }

    std::unique_ptr<Connection> m_connection;
    std::string m_url;
    Deadline m_deadline;
    asio::steady_timer m_watch;
    Clock::time_point m_readStarted;
    bool m_reading = false;
    bool m_watching = false;
    bool m_timedOut = false;
    bool m_streamDisarmed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    beast::flat_buffer m_buffer;
    http::response_parser<http::buffer_body> m_parser;
    std::array<char, CHUNK_BUFFER_SIZE> m_chunk{};
    bool m_done = false;
    std::size_t m_read = 0;
    std::size_t m_limit = DEFAULT_BODY_LIMIT;
    bool m_quiet = false;
};

// ---------------------------------------------------------------- response

HttpResponse::HttpResponse() = default;
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

bool HttpResponse::bodyPending() const
{
    return m_reader && !m_reader->done();
}

asio::awaitable<std::optional<std::string>> HttpResponse::nextChunk()
{
    if (!m_bodyTaken) {
        // A buffered body is handed out once, as one chunk.
        m_bodyTaken = true;
        if (!m_body.empty())
            co_return std::exchange(m_body, {});
    }
    if (!m_reader)
        co_return std::nullopt;
    co_return co_await m_reader->next();
}

asio::awaitable<std::string> HttpResponse::text()
{
    while (bodyPending()) {
        auto chunk = co_await m_reader->next();
        if (!chunk)
            break;
        m_body += *chunk;
    }
    co_return m_body;
}

void HttpResponse::close()
{
    if (m_reader && !m_reader->done())
        m_reader->finish();
}

// ---------------------------------------------------------------- client

std::shared_ptr<asio::ssl::context> makeSystemTlsContext()
{
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    context->set_default_verify_paths();
    context->set_verify_mode(asio::ssl::verify_peer);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    return context;
}

HttpClient::HttpClient(asio::any_io_executor executor) : HttpClient(std::move(executor), makeSystemTlsContext()) {}

HttpClient::HttpClient(asio::any_io_executor executor, std::shared_ptr<asio::ssl::context> tls)
    : m_executor(std::move(executor)), m_tls(std::move(tls))
{
}

HttpClient::~HttpClient() = default;

namespace {

/// Connects, sends and reads the header of one hop; the body stays unread.
asio::awaitable<std::unique_ptr<BodyReader>> sendOnce(asio::any_io_executor executor, asio::ssl::context& tls,
                                                      const HttpRequest& request, const Target& target,
                                                      Deadline& deadline)
{
    std::unique_ptr<Connection> connection;
    if (target.tls)
        connection = std::make_unique<StreamConnection<beast::ssl_stream<beast::tcp_stream>>>(executor, tls);
    else
        connection = std::make_unique<StreamConnection<beast::tcp_stream>>(executor);

    // Resolve and connect.
    tcp::resolver resolver(executor);
    auto [resolveError, endpoints] = co_await resolver.async_resolve(target.host, target.port, awaitTuple);
    if (isCancellation(resolveError))
        throwCancelled();
    if (resolveError)
        fail(NetworkFailure::Connect, request.url, "cannot resolve host " + target.host);
    std::vector<tcp::endpoint> allowed;
    for (const auto& entry : endpoints)
        if (!request.allowAddress || request.allowAddress(entry.endpoint().address()))
            allowed.push_back(entry.endpoint());
    if (allowed.empty())
        fail(NetworkFailure::Connect, request.url, "refused to connect to " + target.hostHeader + ": address not allowed");
    deadline.arm(connection->tcp(), request.connectTimeout, TimeoutPhase::Connect);
    auto connectError = co_await connectCloseOnExec(connection->tcp(), allowed);
    if (isCancellation(connectError))
        throwCancelled();
    if (connectError == beast::error::timeout)
        deadline.timedOut(request.url, "timed out connecting to " + target.hostHeader);
    if (connectError)
        fail(NetworkFailure::Connect, request.url, "cannot connect to " + target.hostHeader);

    // TLS handshake with certificate and host name checks.
    if (target.tls) {
        deadline.arm(connection->tcp(), request.connectTimeout, TimeoutPhase::Connect);
        auto handshakeError = co_await connection->handshake(target.host);
        if (isCancellation(handshakeError))
            throwCancelled();
        if (handshakeError == beast::error::timeout)
            deadline.timedOut(request.url, "timed out in the TLS handshake");
        if (handshakeError)
            fail(NetworkFailure::Connect, request.url, "TLS handshake refused: " + handshakeError.message());
    }

    // Send the request.
    http::request<http::string_body> message;
    http::verb verb = http::string_to_verb(request.method);
    if (verb == http::verb::unknown)
        message.method_string(request.method);
    else
        message.method(verb);
    message.target(target.pathAndQuery);
    message.version(11);
    message.set(http::field::host, target.hostHeader);
    for (const auto& [name, value] : request.headers)
        message.insert(name, value);
    message.body() = request.body;
    if (!request.body.empty() || verb == http::verb::post || verb == http::verb::put || verb == http::verb::patch)
        message.prepare_payload();
    deadline.armIdle(connection->tcp(), TimeoutPhase::Connect);
    auto writeError = co_await connection->write(message);
    if (isCancellation(writeError))
        throwCancelled();
    if (writeError == beast::error::timeout)
        deadline.timedOut(request.url, "timed out sending the request");
    if (writeError)
        fail(NetworkFailure::Connect, request.url, "network error sending the request: " + writeError.message());

    // Read the status line and headers.
    auto reader = std::make_unique<BodyReader>(std::move(connection), request.url, deadline);
    if (verb == http::verb::head)
        reader->skipBody();
    deadline.arm(reader->connection().tcp(), request.firstByteTimeout, TimeoutPhase::FirstByte);
    auto headerError = co_await reader->connection().readHeader(reader->buffer(), reader->parser());
    if (isCancellation(headerError))
        throwCancelled();
    if (headerError == beast::error::timeout)
        deadline.timedOut(request.url, "timed out waiting for the response");
    if (headerError == http::error::end_of_stream || headerError == asio::error::eof ||
        headerError == http::error::partial_message || headerError == asio::error::connection_reset ||
        headerError == asio::ssl::error::stream_truncated)
        fail(NetworkFailure::Truncated, request.url, "network error: the connection closed before a response");
    if (headerError)
        fail(NetworkFailure::Protocol, request.url, "network error: bad response: " + headerError.message());
    co_return reader;
}

} // namespace

asio::awaitable<HttpResponse> HttpClient::fetch(HttpRequest request, BodyMode mode)
{
    Deadline deadline(request.totalTimeout, request.idleTimeout);
    int redirectsLeft = request.maxRedirects;
    std::optional<std::string> firstOrigin;
    while (true) {
        Target target = parseTarget(request.url);
        if (!firstOrigin)
            firstOrigin = target.origin;
        auto reader = co_await sendOnce(m_executor, *m_tls, request, target, deadline);
        auto& header = reader->parser().get();

        HttpResponse response;
        response.status = static_cast<int>(header.result_int());
        response.statusText = std::string(header.reason());
        if (response.statusText.empty())
            response.statusText = std::string(http::obsolete_reason(header.result()));
        for (const auto& field : header)
            response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        response.url = request.url;

        auto location = response.header("location");
        std::optional<std::string> nextUrl;
        if (isRedirect(response.status) && location && request.maxRedirects > 0) {
            auto base = parseAbsoluteUrl(request.url);
            auto ref = boost::urls::parse_uri_reference(*location);
            if (!base || !ref)
                fail(NetworkFailure::InvalidUrl, request.url, "bad redirect location");
            boost::urls::url next;
            if (!boost::urls::resolve(*base, *ref, next))
                fail(NetworkFailure::InvalidUrl, request.url, "bad redirect location");
            next.remove_fragment();
            nextUrl = std::string(next.buffer());
            // A redirect that leaves the origin is handed back unfollowed when the caller asks.
            if (request.redirectScope == RedirectScope::SameOrigin && parseTarget(*nextUrl).origin != *firstOrigin)
                nextUrl.reset();
        }
        if (nextUrl) {
            if (redirectsLeft-- <= 0)
                fail(NetworkFailure::Redirects, request.url, "too many redirects");
            reader->finish();
            request.url = std::move(*nextUrl);
            // 303, and 301/302 after a POST, continue as GET without a body.
            bool toGet = response.status == 303 || ((response.status == 301 || response.status == 302) &&
                                                     lower(request.method) == "post");
            if (toGet && lower(request.method) != "head") {
                request.method = "GET";
                request.body.clear();
                std::erase_if(request.headers, [](const auto& h) {
                    auto key = lower(h.first);
                    return key == "content-type" || key == "content-length";
                });
            }
            if (parseTarget(request.url).origin != *firstOrigin)
                std::erase_if(request.headers, [](const auto& h) { return isCredentialHeader(h.first); });
            continue;
        }

        // A refused response's body is read only as far as its prefix.
        if (response.ok())
            reader->limit(request.bodyLimit, false);
        else
            reader->limit(std::min(request.errorBodyLimit, request.bodyLimit), true);
        response.m_reader = std::move(reader);
        if (mode == BodyMode::Buffered) {
            std::string body;
            // (GCC 12 mishandles co_await in a loop condition.)
            while (true) {
                auto chunk = co_await response.m_reader->next();
                if (!chunk)
                    break;
                body += *chunk;
            }
            response.m_body = std::move(body);
        }
        co_return response;
    }
}

} // namespace zornes::net
