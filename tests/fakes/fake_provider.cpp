#include "fakes/fake_provider.hpp"

#include "fakes/provider_replies.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zornes::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto awaitTuple = asio::as_tuple(asio::use_awaitable);
/// Request bodies larger than this are refused by the parser.
constexpr std::size_t REQUEST_BODY_LIMIT = 64u * 1024u * 1024u;

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string headerBlock(const ScriptedResponse& response)
{
    std::string reason = response.reason;
    if (reason.empty())
        reason = std::string(http::obsolete_reason(static_cast<http::status>(response.status)));
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    if (response.framing == Framing::ContentLength) {
        std::size_t length = response.repeated.bytes.size() * response.repeated.count;
        for (const auto& chunk : response.chunks)
            length += chunk.bytes.size();
        for (const auto& chunk : response.tail)
            length += chunk.bytes.size();
        out += "Content-Length: " + std::to_string(length) + "\r\n";
    } else if (response.framing == Framing::Chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    }
    out += "Connection: close\r\n\r\n";
    return out;
}

std::string chunkFrame(std::string_view bytes)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return std::string(size) + std::string(bytes) + "\r\n";
}

} // namespace

// ---------------------------------------------------------------- values

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (equalsIgnoreCase(key, name))
            return value;
    return std::nullopt;
}

Json RecordedRequest::json() const
{
    return parseJsonOrDiscarded(body);
}

ScriptedResponse ScriptedResponse::json(int status, const Json& body, Headers headers)
{
    headers.emplace_back("Content-Type", "application/json");
    return ScriptedResponse{status, "", std::move(headers), {{dumpJson(body)}}, Framing::ContentLength, false};
}

ScriptedResponse ScriptedResponse::text(int status, std::string body, Headers headers)
{
    headers.emplace_back("Content-Type", "text/plain");
    return ScriptedResponse{status, "", std::move(headers), {{std::move(body)}}, Framing::ContentLength, false};
}

ScriptedResponse ScriptedResponse::sse(const std::vector<std::string>& payloads, std::chrono::milliseconds pause)
{
    ScriptedResponse response;
    response.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    response.framing = Framing::Chunked;
    for (const auto& payload : payloads)
        response.chunks.push_back({"data: " + payload + "\n\n", pause});
    return response;
}

ScriptedResponse ScriptedResponse::sseJson(const std::vector<Json>& payloads, std::chrono::milliseconds pause)
{
    std::vector<std::string> texts;
    for (const auto& payload : payloads)
        texts.push_back(dumpJson(payload));
    return sse(texts, pause);
}

ScriptedResponse ScriptedResponse::truncatedAfter(std::size_t keepChunks) const
{
    ScriptedResponse copy = *this;
    if (copy.chunks.size() > keepChunks)
        copy.chunks.resize(keepChunks);
    copy.truncate = true;
    if (copy.framing == Framing::ContentLength) {
        // Announce the full length, send less.
        std::size_t full = 0;
        for (const auto& chunk : chunks)
            full += chunk.bytes.size();
        copy.headers.emplace_back("Content-Length", std::to_string(full));
        copy.framing = Framing::CloseDelimited;
    }
    return copy;
}

// ---------------------------------------------------------------- server

struct FakeProvider::Server {
    explicit Server(FakeProvider& owner) : owner(owner), acceptor(context) {}

    asio::awaitable<void> serve(tcp::socket socket)
    {
        if (!tls) {
            co_await exchange(socket, "");
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
            co_return;
        }
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        auto [handshakeError] = co_await stream.async_handshake(asio::ssl::stream_base::server, awaitTuple);
        if (handshakeError)
            co_return;
        const char* serverName = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
        co_await exchange(stream, serverName ? serverName : "");
        co_await stream.async_shutdown(awaitTuple);
    }

    /// Reads one request, records it and answers it.
    template <class Stream>
    asio::awaitable<void> exchange(Stream& socket, std::string tlsServerName)
    {
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.body_limit(REQUEST_BODY_LIMIT);
        auto [readError, bytes] = co_await http::async_read(socket, buffer, parser, awaitTuple);
        (void)bytes;
        if (readError)
            co_return;
        const auto& message = parser.get();
        RecordedRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.path = request.target.substr(0, request.target.find('?'));
        for (const auto& field : message)
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        request.body = message.body();
        request.tlsServerName = std::move(tlsServerName);
        owner.record(request);

        auto response = owner.take(request);
        co_await send(socket, *response);
    }

    template <class Stream>
    asio::awaitable<void> send(Stream& socket, const ScriptedResponse& response)
    {
        asio::steady_timer timer(context);
        if (response.statusDelay.count() > 0) {
            timer.expires_after(response.statusDelay);
            co_await timer.async_wait(awaitTuple);
        }
        while (response.heldUntil && !response.heldUntil()) {
            timer.expires_after(std::chrono::milliseconds(10));
            co_await timer.async_wait(awaitTuple);
        }
        std::string head = headerBlock(response);
        std::size_t chunkIndex = 0;
        // The first chunk goes with the header unless it waits.
        if (!response.chunks.empty() && response.chunks[0].pauseBefore.count() == 0) {
            head += response.framing == Framing::Chunked ? chunkFrame(response.chunks[0].bytes)
                                                         : response.chunks[0].bytes;
            owner.m_bodyBytesSent += response.chunks[0].bytes.size();
            chunkIndex = 1;
        }
        auto [headError, headBytes] = co_await asio::async_write(socket, asio::buffer(head), awaitTuple);
        (void)headBytes;
        if (headError)
            co_return;
        // Each piece is framed once and written after its pause; a failed write
        // (the client hung up) ends the body.
        auto write = [&](const std::string& bytes, std::chrono::milliseconds pause,
                         const std::string* framed) -> asio::awaitable<bool> {
            if (pause.count() > 0) {
                timer.expires_after(pause);
                co_await timer.async_wait(awaitTuple);
            }
            std::string own;
            if (!framed) {
                own = response.framing == Framing::Chunked ? chunkFrame(bytes) : bytes;
                framed = &own;
            }
            auto [error, written] = co_await asio::async_write(socket, asio::buffer(*framed), awaitTuple);
            (void)written;
            if (error)
                co_return false;
            owner.m_bodyBytesSent += bytes.size();
            co_return true;
        };
        for (; chunkIndex < response.chunks.size(); ++chunkIndex) {
            const auto& chunk = response.chunks[chunkIndex];
            if (!co_await write(chunk.bytes, chunk.pauseBefore, nullptr))
                co_return;
        }
        const auto& repeated = response.repeated;
        if (repeated.count > 0) {
            const std::string framed =
                response.framing == Framing::Chunked ? chunkFrame(repeated.bytes) : repeated.bytes;
            for (std::size_t i = 0; i < std::min(repeated.count, ENDLESS); ++i)
                if (!co_await write(repeated.bytes, repeated.pauseBefore, &framed))
                    co_return;
        }
        for (const auto& chunk : response.tail)
            if (!co_await write(chunk.bytes, chunk.pauseBefore, nullptr))
                co_return;
        if (response.framing == Framing::Chunked && !response.truncate) {
            static const std::string last = "0\r\n\r\n";
            co_await asio::async_write(socket, asio::buffer(last), awaitTuple);
        }
    }

    asio::awaitable<void> acceptLoop()
    {
        while (true) {
            auto [error, socket] = co_await acceptor.async_accept(awaitTuple);
            if (error)
                co_return;
            asio::co_spawn(context, serve(std::move(socket)), asio::detached);
        }
    }

    FakeProvider& owner;
    asio::io_context context;
    tcp::acceptor acceptor;
    std::unique_ptr<asio::ssl::context> tls;
};

FakeProvider::FakeProvider(std::optional<TestCertificate> certificate) : m_server(std::make_unique<Server>(*this))
{
    if (certificate) {
        m_server->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        m_server->tls->use_certificate_chain(asio::buffer(certificate->certificatePem));
        m_server->tls->use_private_key(asio::buffer(certificate->privateKeyPem), asio::ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_server->acceptor.open(endpoint.protocol());
    m_server->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_server->acceptor.bind(endpoint);
    m_server->acceptor.listen();
    m_port = m_server->acceptor.local_endpoint().port();
    asio::co_spawn(m_server->context, m_server->acceptLoop(), asio::detached);
    m_thread = std::thread([this] { m_server->context.run(); });
}

FakeProvider::~FakeProvider()
{
    m_server->context.stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string FakeProvider::baseUrl() const
{
    return std::string(m_server->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

void FakeProvider::enqueue(std::string pathSuffix, ScriptedResponse response)
{
    auto shared = std::make_shared<const ScriptedResponse>(std::move(response));
    std::lock_guard lock(m_mutex);
    for (auto& [suffix, queue] : m_queues) {
        if (suffix == pathSuffix) {
            queue.push_back(std::move(shared));
            return;
        }
    }
    m_queues.emplace_back(std::move(pathSuffix), std::deque<std::shared_ptr<const ScriptedResponse>>{std::move(shared)});
}

void FakeProvider::setDefault(std::string pathSuffix, ScriptedResponse response)
{
    auto shared = std::make_shared<const ScriptedResponse>(std::move(response));
    std::lock_guard lock(m_mutex);
    for (auto& [suffix, current] : m_defaults) {
        if (suffix == pathSuffix) {
            current = std::move(shared);
            return;
        }
    }
    m_defaults.emplace_back(std::move(pathSuffix), std::move(shared));
}

void FakeProvider::setResponder(std::function<ScriptedResponse(const RecordedRequest&)> responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

std::shared_ptr<const ScriptedResponse> FakeProvider::take(const RecordedRequest& request)
{
    const std::string& path = request.path;
    std::lock_guard lock(m_mutex);
    for (auto& [suffix, queue] : m_queues) {
        if (!queue.empty() && path.ends_with(suffix)) {
            auto response = std::move(queue.front());
            queue.pop_front();
            return response;
        }
    }
    for (const auto& [suffix, response] : m_defaults)
        if (path.ends_with(suffix))
            return response;
    return std::make_shared<const ScriptedResponse>(m_responder ? m_responder(request) : echoResponse(request));
}

void FakeProvider::record(RecordedRequest request)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(request));
}

std::vector<RecordedRequest> FakeProvider::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t FakeProvider::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

void FakeProvider::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

std::size_t FakeProvider::bodyBytesSent() const
{
    return m_bodyBytesSent.load();
}

// ---------------------------------------------------------------- echo

namespace {

/// The text of the last user turn in any of the three request formats.
std::string lastUserText(const Json& body)
{
    auto textOf = [](const Json& content) -> std::string {
        if (content.is_string())
            return content.get<std::string>();
        std::string out;
        if (content.is_array())
            for (const auto& part : content)
                if (part.is_object() && part.contains("text") && part["text"].is_string())
                    out += part["text"].get<std::string>();
        return out;
    };
    if (body.contains("contents") && body["contents"].is_array()) {
        for (auto it = body["contents"].rbegin(); it != body["contents"].rend(); ++it)
            if (it->value("role", "") == "user")
                return textOf(it->value("parts", Json::array()));
    }
    if (body.contains("messages") && body["messages"].is_array()) {
        for (auto it = body["messages"].rbegin(); it != body["messages"].rend(); ++it)
            if (it->value("role", "") == "user")
                return textOf(it->value("content", Json()));
    }
    if (body.contains("prompt") && body["prompt"].is_string())
        return body["prompt"].get<std::string>();
    return "";
}

} // namespace

ScriptedResponse echoResponse(const RecordedRequest& request)
{
    std::string text = "echo: " + lastUserText(request.json());
    return replyInRequestFormat(request, text, {text}, FakeUsage{5, 7});
}

} // namespace zornes::fakes
