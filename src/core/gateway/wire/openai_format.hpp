#pragma once
// The OpenAI-style chat-completions format, spoken by OpenAI, OpenRouter,
// OpenCode Go and every OpenAI-compatible endpoint: the request (messages,
// tools, the token limit under the name reasoning models expect), the plain
// answer, the streamed answer (text deltas, tool-call fragments joined by
// their index, usage only in a last chunk or not at all) and the tool-result
// message. Pure, any thread; a decoder has one owner.

#include "core/gateway/wire/openai_chunk_reader.hpp"
#include "core/gateway/wire/wire_types.hpp"
#include "core/net/http_message.hpp"

#include <functional>
#include <map>
#include <string_view>

namespace zornes::gateway {

/// A remote id that, lower-cased, begins "gpt-5", "o1", "o3" or "o4".
bool isReasoningModel(std::string_view remoteModelId);

/// The token limit the call asks for: the option, else 4,096.
int64_t openAiTokenLimit(const WireRequest& request);

/// The request body in its key order: model, messages, tools, tool_choice, the
/// limit, the extra body, then temperature or reasoning_effort, then stream.
Json buildOpenAiBody(const ProviderTransport& transport, const WireRequest& request);
/// POST base + "/chat/completions" with the body and headers.
net::HttpRequest buildOpenAiRequest(const ProviderTransport& transport, const WireRequest& request);
/// The headers: Content-Type, the extra headers, Authorization when there is a key.
net::Headers openAiHeaders(const ProviderTransport& transport);

/// The answer of a plain (not streamed) call. Calls without an id get
/// fallbackCallId("call", nowMillis, index).
WireReply parseOpenAiReply(const Json& body, int64_t nowMillis);

/// The text of a choice's `message` or `delta`: text content, or the joined
/// texts of a content list.
std::string openAiMessageText(const Json& message);

/// Accumulates a streamed answer event by event.
class OpenAiStreamDecoder {
public:
    OpenAiStreamDecoder(int64_t nowMillis, std::function<void(std::string_view)> onText);

    /// One event's JSON payload. An error object in the stream throws ProviderError.
    void onPayload(const Json& payload, const std::string& label);
    /// One event's data, taken as `onPayload` would take it when it is an ordinary chunk
    /// (text and finish reason only); false, with nothing taken, for any other.
    bool onEventText(std::string_view data);
    /// The whole answer so far.
    WireReply reply() const;

private:
    struct PartialCall {
        std::string id;
        std::string name;
        std::string arguments;
    };

    int64_t m_nowMillis;
    std::function<void(std::string_view)> m_onText;
    std::string m_text;
    std::string m_finishReason;
    Json m_usage;
    std::map<int64_t, PartialCall> m_calls;
    OpenAiChunk m_chunk;
};

/// The message carrying one tool result back to the model.
Json openAiToolResultMessage(const std::string& callId, const std::string& resultText);

} // namespace zornes::gateway
