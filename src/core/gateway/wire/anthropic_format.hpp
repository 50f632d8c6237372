#pragma once
// The Anthropic messages format (also OpenCode Go models that speak it): the
// request (system, messages, tools with input schemas), the plain answer
// (text and tool_use blocks), the streamed answer (text deltas, tool input
// fragments joined per block index, input tokens at the start and output
// tokens at the end) and the tool-result message. Pure, any thread; a
// decoder has one owner.

#include "core/gateway/wire/wire_types.hpp"
#include "core/net/http_message.hpp"

#include <functional>
#include <map>
#include <string_view>

namespace zornes::gateway {

inline constexpr const char* ANTHROPIC_VERSION = "2023-06-01";

/// Plain calls: model, max_tokens, temperature, system, messages. Tool calls:
/// model, max_tokens, temperature, messages, tools, extra body, system. Then stream.
Json buildAnthropicBody(const ProviderTransport& transport, const WireRequest& request);
/// POST base + "/messages".
net::HttpRequest buildAnthropicRequest(const ProviderTransport& transport, const WireRequest& request);

/// A plain answer. Calls without an id get fallbackCallId("toolu", nowMillis, index).
WireReply parseAnthropicReply(const Json& body, int64_t nowMillis);

/// Accumulates a streamed answer event by event.
class AnthropicStreamDecoder {
public:
    AnthropicStreamDecoder(int64_t nowMillis, std::function<void(std::string_view)> onText);

    /// One event's JSON payload. An "error" event throws ProviderError.
    void onPayload(const Json& payload, const std::string& label);
    WireReply reply() const;

private:
    struct Block {
        std::string type;
        std::string text;
        std::string id;
        std::string name;
        std::string inputJson;
        Json input = Json::object();
    };

    int64_t m_nowMillis;
    std::function<void(std::string_view)> m_onText;
    std::string m_text;
    std::string m_stopReason;
    std::optional<int64_t> m_inputTokens;
    std::optional<int64_t> m_outputTokens;
    std::map<int64_t, Block> m_blocks;
};

/// The message carrying one tool result back to the model.
Json anthropicToolResultMessage(const std::string& callId, const std::string& resultText);

} // namespace zornes::gateway
