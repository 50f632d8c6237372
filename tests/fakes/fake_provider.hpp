#pragma once
// A fake model provider on 127.0.0.1 for tests and benchmarks: a real HTTP/1.1
// server (Beast, on its own thread) that answers each request with the next
// scripted response queued for its path, or, when none is queued, with an
// echo in the wire format the path belongs to (Gemini, OpenAI-style chat
// completions, Anthropic messages), streamed when the request asks for it.
// Responses can pause before their status line and between chunks, wait
// there until the test lets them go, use Content-Length, chunked or
// close-delimited framing, stop mid-body, and repeat one piece many times (a
// huge or endless body held once in memory).
// Every request is recorded, and the body bytes sent are counted.
// Thread-safe: tests script and read it from any thread.

#include "core/foundation/json.hpp"
#include "fakes/test_certificate.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zornes::fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// One request the fake received.
struct RecordedRequest {
    std::string method;
    /// Path and query as sent ("/v1beta/models/m:generateContent?alt=sse").
    std::string target;
    /// The path alone.
    std::string path;
    Headers headers;
    std::string body;
    /// The host name the client sent by SNI (TLS only).
    std::string tlsServerName;

    std::optional<std::string> header(std::string_view name) const;
    /// The body parsed as JSON (discarded when it is not JSON).
    Json json() const;
};

/// One piece of a response body, written after an optional pause.
struct ScriptedChunk {
    std::string bytes;
    std::chrono::milliseconds pauseBefore{0};
};

/// One piece sent `count` times in a row, held once.
struct RepeatedChunk {
    std::string bytes;
    std::size_t count = 0;
    std::chrono::milliseconds pauseBefore{0};
};

/// The most pieces a "never-ending" body sends before it ends after all.
inline constexpr std::size_t ENDLESS = 1'000'000;

enum class Framing { ContentLength, Chunked, CloseDelimited };

/// A response as the fake sends it.
struct ScriptedResponse {
    int status = 200;
    /// Reason phrase; the standard one when empty.
    std::string reason;
    Headers headers;
    std::vector<ScriptedChunk> chunks;
    Framing framing = Framing::ContentLength;
    /// Close the connection after the chunks, before the body is complete.
    bool truncate = false;
    /// Sent after `chunks`, before `tail`; the client closing the connection ends it.
    RepeatedChunk repeated;
    std::vector<ScriptedChunk> tail;
    /// The wait after the request before the status line is sent.
    std::chrono::milliseconds statusDelay{0};
    /// When set, the status line also waits until this answers true (asked every 10 ms, on the fake's thread).
    std::function<bool()> heldUntil;

    /// A JSON body with Content-Length.
    static ScriptedResponse json(int status, const Json& body, Headers headers = {});
    /// A plain text body with Content-Length.
    static ScriptedResponse text(int status, std::string body, Headers headers = {});
    /// An event stream: each payload becomes "data: <payload>" and a blank line, sent as its own chunk.
    static ScriptedResponse sse(const std::vector<std::string>& payloads,
                                std::chrono::milliseconds pause = std::chrono::milliseconds{0});
    /// An event stream of JSON payloads.
    static ScriptedResponse sseJson(const std::vector<Json>& payloads,
                                    std::chrono::milliseconds pause = std::chrono::milliseconds{0});
    /// The same response, stopped after its first `keepChunks` chunks mid-body.
    ScriptedResponse truncatedAfter(std::size_t keepChunks) const;
};

class FakeProvider {
public:
    /// Listens on 127.0.0.1 at a free port and serves from its own thread;
    /// over TLS with the certificate when one is given.
    explicit FakeProvider(std::optional<TestCertificate> certificate = std::nullopt);
    ~FakeProvider();

    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    uint16_t port() const { return m_port; }
    /// "http://127.0.0.1:<port>" (https with TLS); append the provider's version path ("/v1").
    std::string baseUrl() const;

    /// Queues a response for requests whose path ends with `pathSuffix`
    /// (":generateContent", "/chat/completions", "/messages", or a full path).
    void enqueue(std::string pathSuffix, ScriptedResponse response);
    /// Serves `response` for the path whenever its queue is empty (instead of the echo).
    void setDefault(std::string pathSuffix, ScriptedResponse response);
    /// Answers every request with no queued or default response (instead of the echo).
    void setResponder(std::function<ScriptedResponse(const RecordedRequest&)> responder);
    /// The requests received so far, in arrival order.
    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();
    /// Body bytes written to clients so far (what the sockets took, read or not).
    std::size_t bodyBytesSent() const;

private:
    struct Server;

    std::shared_ptr<const ScriptedResponse> take(const RecordedRequest& request);
    void record(RecordedRequest request);
    friend struct Server;

    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::deque<std::shared_ptr<const ScriptedResponse>>>> m_queues;
    std::vector<std::pair<std::string, std::shared_ptr<const ScriptedResponse>>> m_defaults;
    std::vector<RecordedRequest> m_requests;
    std::function<ScriptedResponse(const RecordedRequest&)> m_responder;
    std::unique_ptr<Server> m_server;
    std::atomic<std::size_t> m_bodyBytesSent{0};
    uint16_t m_port = 0;
    std::thread m_thread;
};

/// The echo answer the fake gives when nothing is queued for a path.
ScriptedResponse echoResponse(const RecordedRequest& request);

} // namespace zornes::fakes
