#pragma once
// `RuntimeClient`, the client side of the local runtime's protocol: the chat
// call (modes as model names, the runtime's headers, attachments as content
// parts, streamed answers folded as they arrive, with progress and produced
// artifacts, rate-limit waits, one auto-detection when the runtime cannot be
// reached), mode and class discovery with its cache, artifact fetches from
// the runtime's own origin within a byte limit, the probe of a base and
// auto-detection over the usual local ports (single-flight: callers that ask
// while a detection runs share it). It tracks whether the runtime answers,
// which the registry reads to offer the runtime's models. Borrows the HTTP
// client and the connection, which must outlive it. The wire format is in
// runtime_wire, detection in runtime_detection. Core thread only; request
// bodies are written on a thread of the client's own.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/foundation/sources.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/gateway/pacing/sleeper.hpp"
#include "core/gateway/shared_attachments.hpp"
#include "core/gateway/registry/kestrivel_modes.hpp"
#include "core/net/http_client.hpp"
#include "core/runtime/runtime_connection.hpp"
#include "core/runtime/runtime_wire.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zornes::runtime {

inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{1400};
inline constexpr std::chrono::milliseconds DISCOVERY_TIMEOUT{4000};
/// The most artifacts of one answer that are fetched; the rest are left out.
inline constexpr std::size_t MAX_RUNTIME_ARTIFACTS = 16;
/// The most bytes the artifacts of one answer hold together.
inline constexpr std::size_t RUNTIME_ARTIFACT_BYTES_MAX = 256u * 1024u * 1024u;

/// An artifact that would pass the bytes left for its answer's artifacts; it is not kept.
class ArtifactTooLargeError : public gateway::ProviderError {
public:
    using gateway::ProviderError::ProviderError;
};

struct FetchedArtifact {
    std::string bytes;
    std::string mime;
};

struct DiscoveredClasses {
    Json classes = Json::array();
    Json envelope;
};

/// Waits of a chat call (read at each call: settings may change them).
struct ChatWaits {
    std::chrono::milliseconds firstByte{120'000};
    std::chrono::milliseconds reply{300'000};
    std::chrono::milliseconds idle{300'000};
};

struct RuntimeClientDeps {
    net::HttpClient& http;
    RuntimeConnection& connection;
    /// Holds the discovery cache; may be null.
    KeyValueStore* kv = nullptr;
    Sources sources = Sources::system();
    /// Waits between rate-limited attempts; a timer when empty.
    gateway::Sleeper sleep;
    std::function<ChatWaits()> waits;
    /// Told when the runtime starts or stops answering.
    std::function<void(bool connected)> onReachability;
    /// The most bytes a chat answer may have; a larger one fails as too large.
    std::size_t replyLimit = net::DEFAULT_BODY_LIMIT;
    /// The bases auto-detection tries for a saved base; `autoDetectCandidates` when empty.
    std::function<std::vector<std::string>(const std::string& savedBase)> candidates;
};

/// What a detection may do with the base it finds.
enum class DetectedBase {
    /// The user asked for the detection: the base found replaces the saved one.
    Save,
    /// Found on the user's behalf: it fills a default or detected base, never one the user set.
    SaveIfUnset,
};

struct FoundRuntime {
    std::string baseUrl;
    /// It is now the saved base (else it is only a proposal).
    bool saved = false;
};

/// A byte count as the runtime's messages give it ("256 MiB", "24 bytes").
std::string mebibytes(std::size_t bytes);
/// The candidate bases of auto-detection, in order, without duplicates.
std::vector<std::string> autoDetectCandidates(const std::string& savedBase);

class RuntimeClient {
public:
    explicit RuntimeClient(RuntimeClientDeps deps);
    ~RuntimeClient();

    boost::asio::awaitable<ChatResult> chat(ChatRequest request);
    /// The bytes of an artifact the answer named: inline, or fetched from the runtime's own origin only
    /// (a path is read against it). Fails naming the limit when it holds more than `byteLimit` bytes.
    boost::asio::awaitable<FetchedArtifact> fetchArtifact(const ProducedArtifact& artifact, CancelSignal signal,
                                                          std::size_t byteLimit = RUNTIME_ARTIFACT_BYTES_MAX);
    /// Discovers the modes; a non-empty result replaces the cache. Throws the formatted error.
    boost::asio::awaitable<std::vector<gateway::KestrivelModeRow>> discoverModes(CancelSignal signal);
    boost::asio::awaitable<DiscoveredClasses> discoverClasses(CancelSignal signal);
    /// The cached rows, else the built-in rows.
    std::vector<gateway::KestrivelModeRow> cachedModes() const;
    /// The rows a runtime last reported, when one ever did.
    std::optional<gateway::DiscoveredKestrivelModes> discoveredModes() const;
    void clearModeCache();

    /// Whether a runtime answers at the base (its "/models" lists runtime modes); throws only a cancellation.
    boost::asio::awaitable<bool> probe(std::string base, CancelSignal signal = {});
    /// Probes the candidates in order and returns the first that answers, saved as `use` allows.
    boost::asio::awaitable<std::optional<FoundRuntime>> autoDetect(CancelSignal signal = {},
                                                                   DetectedBase use = DetectedBase::Save);

    /// The runtime answered the last time it was asked.
    bool connected() const { return m_connected; }
    /// When it was last seen answering or failing, Unix ms (0: never asked).
    int64_t checkedAt() const { return m_checkedAt; }

private:
    struct Detection;

    /// The base found by the one detection in flight (started when none is); a cancelled
    /// caller stops waiting, the detection goes on for the others.
    boost::asio::awaitable<std::optional<std::string>> sharedDetection(CancelSignal signal);
    boost::asio::awaitable<void> runDetection(std::shared_ptr<Detection> detection, std::shared_ptr<bool> alive);
    boost::asio::awaitable<std::optional<std::string>> probeCandidates(CancelSignal signal);
    boost::asio::awaitable<Json> discoveryGet(const std::string& path, CancelSignal signal);
    net::Headers baseHeaders(const std::string& modeHeader, const std::optional<std::string>& key) const;
    /// The request's body as sent, written on the encoder; takes the request's prompt.
    boost::asio::awaitable<std::string> encodeChatBody(ChatRequest& request);
    void setConnected(bool connected);

    RuntimeClientDeps m_deps;
    bool m_connected = false;
    int64_t m_checkedAt = 0;
    std::shared_ptr<Detection> m_detection;
    /// False once the client is gone, for a detection that ends after it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    /// Builds and writes request bodies off the core thread.
    core::WorkerPool m_encoder{1};
};

} // namespace zornes::runtime
