#pragma once
// `RuntimeService`: the local runtime as the rest of the core meets it. Owns
// the connection settings, the protocol client and the run attachments;
// reports to the registry whether the runtime answers (so its modes are
// offered only then) and discovers modes for it; answers the gateway's
// runtime calls (plain and tool-loop transport), fetching at most 16 of an
// answer's artifacts within a byte total (what the caps leave out is told in
// a note under the answer's text); raises "runtime.status" when
// reachability changes. Borrows the HTTP client, store, registry and events,
// which must outlive it. Core thread only.

#include "core/foundation/event_bus.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/foundation/sources.hpp"
#include "core/gateway/generate/runtime_models.hpp"
#include "core/gateway/registry/model_registry.hpp"
#include "core/net/http_client.hpp"
#include "core/runtime/run_attachments.hpp"
#include "core/runtime/runtime_client.hpp"
#include "core/runtime/runtime_connection.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>

namespace zornes::runtime {

inline constexpr std::string_view RUNTIME_STATUS_EVENT = "runtime.status";

struct RuntimeServiceDeps {
    net::HttpClient& http;
    KeyValueStore* kv = nullptr;
    gateway::ModelRegistry& registry;
    /// May be null: no event is raised.
    core::EventBus* events = nullptr;
    Sources sources = Sources::system();
    gateway::Sleeper sleep;
    std::function<ChatWaits()> waits;
    /// The most bytes the fetched artifacts of one answer hold together.
    std::size_t artifactBytesMax = RUNTIME_ARTIFACT_BYTES_MAX;
};

class RuntimeService : public gateway::RuntimeModels {
public:
    explicit RuntimeService(RuntimeServiceDeps deps);

    RuntimeConnection& connection() { return m_connection; }
    RuntimeClient& client() { return m_client; }
    RunAttachments& attachments() { return m_attachments; }
    gateway::ModelRegistry& registry() { return m_deps.registry; }

    /// {connected, baseUrl, origin, appName, hasKey, maskedKey, checkedAt}.
    Json status() const;
    /// Probes the saved base once; when it answers, refreshes the modes.
    boost::asio::awaitable<void> start();

    boost::asio::awaitable<gateway::RuntimeAnswer> call(std::string requestedId, std::string prompt,
                                                        const gateway::GenerateOptions& options) override;
    gateway::ProviderTransport toolTransport(const std::string& requestedId) override;
    std::string origin() const override { return m_connection.origin(); }

private:
    RuntimeServiceDeps m_deps;
    RuntimeConnection m_connection;
    RuntimeClient m_client;
    RunAttachments m_attachments;
};

} // namespace zornes::runtime
