#pragma once
// Local dispatch: the gateway's calls of in-page ("webllm") models. Makes
// sure the right model is resident, swapping a downloaded one in through the
// page's arbiter when the caller allows it, and otherwise answers with a
// LocalModelNotReadyError the user can act on; it never starts a download.
// With no page attached it answers "not loaded" at once, worded by the
// journal of downloaded models. Generation runs on the page's engine,
// streamed when the caller asks. Core thread only; borrows the engine client
// and the key-value store (which may be null).

#include "core/foundation/key_value_store.hpp"
#include "core/foundation/sources.hpp"
#include "core/gateway/generate/local_models_port.hpp"
#include "core/local_models/local_engine_client.hpp"
#include "core/local_models/local_tool_adapter.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace zornes::local_models {

/// The most tokens a local answer may take: the window is 4,096 and the prompt needs room.
inline constexpr int64_t LOCAL_MAX_OUTPUT_TOKENS = 2'048;
inline constexpr double LOCAL_DEFAULT_TEMPERATURE = 0.6;
/// The arbiter priority of a swap made for a call.
inline constexpr const char* INTERACTIVE_PRIORITY = "interactive";

class LocalModelDispatch : public gateway::LocalModelPort {
public:
    LocalModelDispatch(LocalEngineClient& engine, KeyValueStore* kv, const Sources* sources = nullptr);

    /// The text of the model for the prompt; throws LocalModelNotReadyError, CancelledError or the engine's error.
    boost::asio::awaitable<std::string> generateWithLocalModel(const gateway::ModelInfo& model, std::string prompt,
                                                               gateway::LocalCallOptions options);

    boost::asio::awaitable<std::string> generate(const gateway::ModelInfo& model, std::string prompt,
                                                 gateway::LocalCallOptions options) override
    {
        return generateWithLocalModel(model, std::move(prompt), std::move(options));
    }
    boost::asio::awaitable<void> prepare(const gateway::ModelInfo& model, bool allowSwap, CancelSignal signal) override;
    gateway::ToolAdapter& toolAdapter() override { return m_adapter; }

private:
    /// Makes the model resident or throws; whether it is downloaded.
    boost::asio::awaitable<bool> ensureResident(const gateway::ModelInfo& model, bool allowSwap, CancelSignal signal);
    /// The engine's status as the page says now; nothing (logged) when it cannot say.
    boost::asio::awaitable<std::optional<EngineStatus>> readStatus(CancelSignal signal);

    LocalEngineClient& m_engine;
    KeyValueStore* m_kv;
    LocalToolAdapter m_adapter;
};

} // namespace zornes::local_models
