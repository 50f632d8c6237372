#pragma once
// The neutral form of one model turn that each provider format translates:
// what is asked (`WireRequest`) and what came back (`WireReply`). Plain
// values, any thread.

#include "core/foundation/json.hpp"
#include "core/gateway/gateway_types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::gateway {

/// The three request families the providers speak.
enum class WireFamily { Gemini, OpenAi, Anthropic };

struct WireRequest {
    /// Turns already in the provider's own format (earlier rounds of a tool
    /// loop), sent unchanged before `messages`.
    std::vector<Json> history;
    /// Plain turns after the history; an empty text is not sent.
    std::vector<ChatMessage> messages;
    std::optional<std::string> systemInstruction;
    /// Offered tools; none for a plain call.
    std::vector<ToolDeclaration> tools;
    std::optional<double> temperature;
    std::optional<int64_t> maxOutputTokens;
    /// Ask for an event stream.
    bool stream = false;
};

struct WireReply {
    /// The model's text, joined.
    std::string text;
    /// Calls in the order the model made them; each has a non-empty id.
    std::vector<ToolCall> toolCalls;
    /// Absent when the provider reported no counts (never zeros in their place).
    std::optional<TokenUsage> usage;
    /// The last finish or stop reason seen; empty when none.
    std::string finishReason;
    /// The model's turn in the provider's format, to append to the history as it is.
    Json rawAssistantTurn;
};

/// Whether a finish reason says the answer was cut at its output-token limit
/// ("length", "max_tokens", "MAX_TOKENS").
inline bool stoppedAtOutputLimit(std::string_view finishReason)
{
    return finishReason == "length" || finishReason == "max_tokens" || finishReason == "MAX_TOKENS";
}

} // namespace zornes::gateway
