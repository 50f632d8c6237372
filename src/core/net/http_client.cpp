/*
 * Runs a request hop by hop. Each pass of `fetch` parses the current URL and has `sendOnce` open a
 * new connection, write the message and read the header; a followed redirect closes that
 * connection and goes round again with a rewritten request, while any other answer becomes the
 * response. One Deadline, made before the first hop, spans them all, so redirects use up the same
 * total timeout. The body limit is set on the reader before its first `next`, and the reader then
 * moves into the response, which owns the connection from there.
 */
#include "core/net/http_client.hpp"

#include "core/net/http_body_reader.hpp"
#include "core/net/system_tls.hpp"
#include "core/net/web_url.hpp"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>

namespace zornes::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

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
    // In streamed mode `m_body` is empty unless `text` filled it, so the first call falls through
    // to the reader. In buffered mode the exchange empties `m_body`, so a later `text` does not
    // hand the same bytes out again.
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
    // Pieces are gathered in `m_body` itself and the return copies it, so once the body has ended
    // a second call gives the same text without reading.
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

HttpClient::HttpClient(asio::any_io_executor executor) : HttpClient(std::move(executor), systemTlsContext()) {}

HttpClient::HttpClient(asio::any_io_executor executor, std::shared_ptr<asio::ssl::context> tls, HostLookup lookup)
    : m_executor(std::move(executor)), m_tls(std::move(tls)), m_lookup(lookup ? std::move(lookup) : systemHostLookup())
{
}

HttpClient::~HttpClient() = default;

namespace {

/// Connects, sends and reads the header of one hop; the body stays unread.
asio::awaitable<std::unique_ptr<BodyReader>> sendOnce(asio::any_io_executor executor, asio::ssl::context& tls,
                                                      const HostLookup& lookup, const HttpRequest& request,
                                                      const Target& target, Deadline& deadline)
{
    auto connection = co_await openConnection(executor, tls, lookup, request, target, deadline);

    // Send the request.
    http::request<http::string_body> message;
    // An extension method has no verb value, and `method` throws on verb::unknown, so such a name
    // is set as text.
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
    // An empty POST or PUT still has to state its length: prepare_payload gives it Content-Length:
    // 0, while a GET without a body goes out with no length field.
    if (!request.body.empty() || verb == http::verb::post || verb == http::verb::put || verb == http::verb::patch)
        message.prepare_payload();
    // The write is allowed the idle time but reported as the Connect phase. It must be armed anew
    // because the stream still carries the expiry of the connect or handshake.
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
    // A HEAD answer may state a Content-Length with no body behind it; unless told to skip, the
    // parser would wait for those bytes.
    if (verb == http::verb::head)
        reader->skipBody();
    deadline.arm(reader->connection().tcp(), request.firstByteTimeout, TimeoutPhase::FirstByte);
    auto headerError = co_await reader->connection().readHeader(reader->buffer(), reader->parser());
    if (isCancellation(headerError))
        throwCancelled();
    if (headerError == beast::error::timeout)
        deadline.timedOut(request.url, "timed out waiting for the response");
    // These are the ways a peer goes away before a whole header: a plain close, one mid-header, a
    // reset, or TLS ending without its closing alert. Other errors, such as a header over
    // HEADER_LIMIT, count as Protocol.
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
        // Kept from the first hop and not updated later, so both origin checks below measure
        // against where the caller sent its request.
        if (!firstOrigin)
            firstOrigin = target.origin;
        auto reader = co_await sendOnce(m_executor, *m_tls, m_lookup, request, target, deadline);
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
        // With maxRedirects 0 a redirect is returned as the response, not treated as an error.
        // With 1, the first is followed (1 to 0) and a second finds 0 left and throws.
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
            // HEAD stays HEAD even on 303, and 307/308 keep method and body. When the body goes,
            // the two fields describing it must go too.
            if (toGet && lower(request.method) != "head") {
                request.method = "GET";
                request.body.clear();
                std::erase_if(request.headers, [](const auto& h) {
                    auto key = lower(h.first);
                    return key == "content-type" || key == "content-length";
                });
            }
            // Scheme and port count, so going from https to http on one host also drops
            // credentials. They are erased from the request itself, so a later hop back to the
            // first origin goes without them.
            if (parseTarget(request.url).origin != *firstOrigin)
                std::erase_if(request.headers, [](const auto& h) { return isCredentialHeader(h.first); });
            continue;
        }

        // A refused response's body is read only as far as its prefix.
        if (response.ok())
            reader->limit(request.bodyLimit, false);
        else
            reader->limit(std::min(request.errorBodyLimit, request.bodyLimit), true);
        // From here the response owns the reader, so if a buffered read below throws, destroying
        // the response releases the connection and no partial body is returned.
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
