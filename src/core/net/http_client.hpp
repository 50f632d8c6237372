#pragma once
// The core's HTTP(S) client over Beast and OpenSSL. TLS checks the server's
// certificate against the system store (or a caller's trust), sends SNI and
// verifies the host name. A response is read whole (buffered) or its body is
// pulled chunk by chunk as it arrives (streamed); either way no more than the
// request's body limit is read, and of a refused response only its prefix.
// Waits are separate for connecting (the host's look-up included), the status
// line and each body piece.
// One connection per request (http_connection: look-up, connect and TLS); a
// body still to be read is held by http_body_reader. Here: the request sent,
// its response and the redirects.
//
// Core thread: every member is a coroutine on the executor the client was
// made with. Cancelling the awaiting coroutine (an Asio cancellation slot, for
// example through `runCancellable`) stops the pending wait; it then throws
// boost::system::system_error(operation_aborted).

#include "core/net/host_lookup.hpp"
#include "core/net/http_message.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace zornes::net {

class BodyReader;

enum class BodyMode {
    /// The whole body is read before the response is returned.
    Buffered,
    /// The response returns after its header; the body is pulled with `nextChunk`.
    Streamed,
};

/// One response. In streamed mode it owns the open connection until its body
/// has been read or the response is destroyed.
class HttpResponse {
public:
    HttpResponse();
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    int status = 0;
    /// The reason phrase ("Not Found"); the standard one when the server sent none.
    std::string statusText;
    Headers headers;
    /// The URL that answered, after redirects.
    std::string url;

    bool ok() const { return status >= 200 && status <= 299; }
    std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }

    /// True while a streamed body has bytes left to read.
    bool bodyPending() const;
    /// The next piece of a streamed body as it arrived; nothing once the body
    /// ended completely. A body cut off mid-way throws NetworkError (Truncated).
    boost::asio::awaitable<std::optional<std::string>> nextChunk();
    /// The body not yet taken through `nextChunk`, read to its end.
    boost::asio::awaitable<std::string> text();
    /// Closes the connection; the rest of the body is dropped.
    void close();

private:
    friend class HttpClient;

    std::string m_body;
    bool m_bodyTaken = false;
    std::unique_ptr<BodyReader> m_reader;
};

class HttpClient {
public:
    /// Trusts the system's certificate store (the process's shared context, systemTlsContext).
    explicit HttpClient(boost::asio::any_io_executor executor);
    /// Trusts what `tls` trusts (tests with their own authority); looks hosts up with `lookup` (the
    /// system resolver when empty).
    HttpClient(boost::asio::any_io_executor executor, std::shared_ptr<boost::asio::ssl::context> tls,
               HostLookup lookup = {});
    ~HttpClient();

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// Sends the request and returns the response (after following redirects).
    /// A failure without a complete response throws NetworkError.
    boost::asio::awaitable<HttpResponse> fetch(HttpRequest request, BodyMode mode = BodyMode::Buffered);

    boost::asio::any_io_executor executor() const { return m_executor; }
    /// The TLS context its connections use, for a client on another executor to share.
    const std::shared_ptr<boost::asio::ssl::context>& tls() const { return m_tls; }

private:
    boost::asio::any_io_executor m_executor;
    std::shared_ptr<boost::asio::ssl::context> m_tls;
    HostLookup m_lookup;
};

} // namespace zornes::net
