#pragma once
// The Gemini generate-content format: the request (contents, tools as
// function declarations, generation config, system instruction; the key in
// the "x-goog-api-key" header, never in the URL), the plain and streamed
// answers (text parts, function calls, usage metadata) and the
// function-response message. Pure, any thread; a decoder has one owner.

#include "core/gateway/wire/wire_types.hpp"
#include "core/net/http_message.hpp"

#include <functional>
#include <string_view>

namespace zornes::gateway {

/// Body keys in order: contents, tools, generationConfig, extra body, systemInstruction.
/// `modelMaxOutput` is the catalogue's limit, used when the request sets none.
Json buildGeminiBody(const ProviderTransport& transport, const WireRequest& request,
                     std::optional<int64_t> modelMaxOutput = std::nullopt);
/// POST base + "/models/" + id + ":generateContent", or ":streamGenerateContent?alt=sse" when streamed.
net::HttpRequest buildGeminiRequest(const ProviderTransport& transport, const WireRequest& request,
                                    std::optional<int64_t> modelMaxOutput = std::nullopt);

/// The schema without "additionalProperties" and "$schema" at any depth.
Json stripGeminiSchema(const Json& schema);

/// A plain answer. Calls get "gemini-call-" + nowMillis + "-" + their index.
WireReply parseGeminiReply(const Json& body, int64_t nowMillis);

/// Accumulates a streamed answer event by event.
class GeminiStreamDecoder {
public:
    GeminiStreamDecoder(int64_t nowMillis, std::function<void(std::string_view)> onText);

    /// One event's JSON payload. An error object in the stream throws ProviderError.
    void onPayload(const Json& payload, const std::string& label);
    WireReply reply() const;

private:
    int64_t m_nowMillis;
    std::function<void(std::string_view)> m_onText;
    std::string m_text;
    std::string m_finishReason;
    Json m_callParts = Json::array();
    Json m_usage;
};

/// The message carrying one tool result back to the model.
Json geminiToolResultMessage(const std::string& toolName, const std::string& resultText);

} // namespace zornes::gateway
