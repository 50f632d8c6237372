#pragma once
// The core's side of the in-page models, as one piece the core services
// own: the client of the page's engine, the page's report of what it holds
// (feeding the model registry), and local dispatch (the gateway's port).
// `installLocalModelMethods` adds the two core methods the page calls:
// "localEngine.stream" {streamId, text | reset} and "localModels.state"
// {residentModelId, loadable, records?}. Core thread only; borrows the
// channel, the registry and the key-value store, which must outlive it.

#include "core/foundation/key_value_store.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/foundation/sources.hpp"
#include "core/gateway/registry/model_registry.hpp"
#include "core/local_models/local_engine_client.hpp"
#include "core/local_models/local_model_dispatch.hpp"
#include "core/local_models/local_model_state.hpp"

namespace zornes::local_models {

inline constexpr const char* STREAM_METHOD = "localEngine.stream";
inline constexpr const char* STATE_METHOD = "localModels.state";

class LocalModels {
public:
    LocalModels(page_services::PageServiceChannel& page, gateway::ModelRegistry& registry, KeyValueStore* kv,
                const Sources* sources, LocalEngineWaits waits = {})
        : m_engine(page, waits), m_state(m_engine, registry), m_dispatch(m_engine, kv, sources)
    {
    }

    LocalEngineClient& engine() { return m_engine; }
    LocalModelState& state() { return m_state; }
    LocalModelDispatch& dispatch() { return m_dispatch; }

private:
    LocalEngineClient m_engine;
    LocalModelState m_state;
    LocalModelDispatch m_dispatch;
};

void installLocalModelMethods(core::MethodRegistry& methods, LocalModels& local);

} // namespace zornes::local_models
