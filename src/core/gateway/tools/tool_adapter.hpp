#pragma once
// One provider family's tool format: sends one model turn offering tools and
// reads back the text, the tool calls and the turn in the provider's own
// message format (kept unchanged in the history), and builds the message that
// carries one tool result back. Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/gateway/registry/model_info.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::gateway {

struct ToolTurnRequest {
    /// Empty on every round after the first.
    std::string prompt;
    std::optional<std::string> systemInstruction;
    std::vector<ToolDeclaration> tools;
    /// The provider-format messages so far.
    Json history = Json::array();
    std::optional<int64_t> maxOutputTokens;
    std::optional<double> temperature;
    CancelSignal signal;
};

struct ToolTurnResult {
    std::optional<std::string> text;
    std::vector<ToolCall> calls;
    /// The model's turn in the provider's own format.
    Json rawAssistantTurn = nullptr;
    std::optional<TokenUsage> usage;
};

class ToolAdapter {
public:
    virtual ~ToolAdapter() = default;

    /// "google", "openai", "anthropic" or "webllm".
    virtual std::string_view name() const = 0;
    /// Sends one turn. Throws ToolsUnsupportedError when the provider refuses tools.
    virtual boost::asio::awaitable<ToolTurnResult> sendTurn(const ToolTurnRequest& request,
                                                            const ProviderTransport& transport,
                                                            const ModelInfo& model) = 0;
    /// The provider-format user message carrying the prompt; it opens the history
    /// of later rounds, so the model still sees the request it is working on.
    virtual Json userMessage(const std::string& prompt) const = 0;
    /// The provider-format message carrying one tool result.
    virtual Json toolResultMessage(const std::string& callId, const std::string& resultText,
                                   const std::string& toolName) const = 0;
};

} // namespace zornes::gateway
