#pragma once
// Replies in each provider's real wire format, for scripting the fake
// provider: plain JSON answers, event streams (tool-call arguments split over
// several events, usage only in the last event or not at all), and the error
// bodies providers send (429 with Retry-After, 500, quota refusals).

#include "fakes/fake_provider.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::fakes {

struct FakeUsage {
    int64_t input = 0;
    int64_t output = 0;
    /// Tokens a thinking model spent before answering (Gemini's `thoughtsTokenCount`); 0 sends none.
    int64_t thoughts = 0;
};

struct FakeToolCall {
    /// Empty: the reply carries no id (some servers do that).
    std::string id;
    std::string name;
    /// Arguments as the JSON text the model wrote (need not be valid JSON).
    std::string arguments;
};

using Pause = std::chrono::milliseconds;

// OpenAI-style chat completions.
Json openAiChatReply(const std::string& text, std::optional<FakeUsage> usage = std::nullopt,
                     const std::vector<FakeToolCall>& calls = {}, const std::string& finishReason = "stop");
/// One event per text piece; each tool call's arguments split in three events;
/// usage (when given) in a last event with no choices, as servers send it when
/// the request's `stream_options` asks for it.
ScriptedResponse openAiChatStream(const std::vector<std::string>& pieces, std::optional<FakeUsage> usage = std::nullopt,
                                  const std::vector<FakeToolCall>& calls = {},
                                  const std::string& finishReason = "stop", Pause pause = Pause{0});
Json openAiLegacyReply(const std::string& text);

// Gemini generate-content.
Json geminiReply(const std::string& text, std::optional<FakeUsage> usage = std::nullopt,
                 const std::vector<FakeToolCall>& calls = {});
/// One event per piece; usage (when given) only on the last event.
ScriptedResponse geminiStream(const std::vector<std::string>& pieces, std::optional<FakeUsage> usage = std::nullopt,
                              Pause pause = Pause{0});

// Anthropic messages.
Json anthropicReply(const std::string& text, std::optional<FakeUsage> usage = std::nullopt,
                    const std::vector<FakeToolCall>& calls = {}, const std::string& stopReason = "end_turn");
/// message_start (input tokens), text deltas, tool_use blocks with
/// input_json_delta fragments, message_delta (output tokens), message_stop.
ScriptedResponse anthropicStream(const std::vector<std::string>& pieces, std::optional<FakeUsage> usage = std::nullopt,
                                 const std::vector<FakeToolCall>& calls = {}, Pause pause = Pause{0});

// Errors.
/// 429 with an optional Retry-After header value and an OpenAI-style body.
ScriptedResponse rateLimited(const std::string& retryAfter = "");
/// A 5xx with a short JSON body.
ScriptedResponse serverError(int status = 500);
/// OpenAI's 429 "insufficient_quota".
ScriptedResponse openAiQuotaError();
/// Gemini's 429 "RESOURCE_EXHAUSTED".
ScriptedResponse geminiQuotaError();

/// Splits text in `parts` pieces of nearly equal byte length (never inside a UTF-8 character).
std::vector<std::string> splitText(const std::string& text, std::size_t parts);

/// `text` answered in the wire format the request's path and "stream" flag ask
/// for, streamed as `pieces`; 404 for a path no format serves. A chat
/// completions stream carries usage only when the request asked for it with
/// `stream_options.include_usage`, as the hosted servers do.
ScriptedResponse replyInRequestFormat(const RecordedRequest& request, const std::string& text,
                                      const std::vector<std::string>& pieces, FakeUsage usage);

} // namespace zornes::fakes
