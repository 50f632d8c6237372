#pragma once
// The tool adapter of in-page models (name "webllm"). Models trained for tool
// calling (ids beginning "Hermes-3" or "Qwen2.5") get the tools natively;
// the others are taught a plain protocol in the system message and answer
// with a JSON list of calls. Everything is fitted to the small local window:
// once the turn's messages pass the context guard, the model is told to
// answer and offered no tools, and long tool results are cut. Each turn first
// checks that the turn's model is still resident. Core thread only; borrows
// the engine client.

#include "core/foundation/sources.hpp"
#include "core/gateway/tools/tool_adapter.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zornes::local_models {

class LocalEngineClient;

/// Estimated tokens past which a turn offers no more tools.
inline constexpr int64_t LOCAL_CONTEXT_GUARD_TOKENS = 3'500;
/// Characters of a tool result a local model receives.
inline constexpr int64_t LOCAL_TOOL_RESULT_CHARS = 3'200;
inline constexpr int64_t LOCAL_TURN_MAX_TOKENS = 2'048;
inline constexpr int64_t LOCAL_TURN_DEFAULT_TOKENS = 1'024;
inline constexpr double LOCAL_TURN_DEFAULT_TEMPERATURE = 0.7;

/// The three lines that teach a model without native tool calling the protocol.
extern const char* const LOCAL_TOOL_PROTOCOL;
/// The user message of a turn past the context guard.
extern const char* const CONTEXT_NEARLY_FULL;

/// The model is trained for native tool calling.
bool usesNativeTools(std::string_view modelId);

/// The guard's estimate of chat messages: per message ⌈content / 4⌉, ⌈(name + arguments) / 4⌉
/// per tool call in it, and 8.
int64_t estimateMessageTokens(const Json& messages);

/// The protocol calls of an answer text, for the offered tool names; none when it is not protocol JSON.
std::vector<gateway::ToolCall> parseProtocolCalls(std::string_view text, const std::vector<std::string>& offered,
                                                  int64_t nowMillis);

class LocalToolAdapter : public gateway::ToolAdapter {
public:
    /// `sources` gives the time in call ids; the system clock when null.
    LocalToolAdapter(LocalEngineClient& engine, const Sources* sources = nullptr);

    std::string_view name() const override { return "webllm"; }
    boost::asio::awaitable<gateway::ToolTurnResult> sendTurn(const gateway::ToolTurnRequest& request,
                                                             const gateway::ProviderTransport& transport,
                                                             const gateway::ModelInfo& model) override;
    Json userMessage(const std::string& prompt) const override;
    Json toolResultMessage(const std::string& callId, const std::string& resultText,
                           const std::string& toolName) const override;

private:
    int64_t now() const;

    LocalEngineClient& m_engine;
    const Sources* m_sources;
};

} // namespace zornes::local_models
