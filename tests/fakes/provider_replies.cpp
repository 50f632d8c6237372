/*
 * Builds the JSON and event-stream replies of several model providers from the same inputs: text
 * or pieces, token usage and tool calls. Whole replies are returned as Json for the caller to
 * wrap, while streams come back as ready responses with one chunk per event. replyInRequestFormat
 * ties them together by choosing the builder from the request path and its stream flag. Usage is
 * optional in most builders, and leaving it out drops the field from the reply instead of sending
 * zeros.
 */
#include "fakes/provider_replies.hpp"

namespace zornes::fakes {

namespace {

/// Three pieces of a text, cut at byte boundaries (arguments are ASCII JSON in tests).
std::vector<std::string> thirds(const std::string& text)
{
    // Ten bytes split into 3, 3 and 4. Short texts give empty pieces: "{}" becomes "", "{" and
    // "}", so callers get three fragments whatever the length.
    std::size_t a = text.size() / 3;
    std::size_t b = 2 * text.size() / 3;
    return {text.substr(0, a), text.substr(a, b - a), text.substr(b)};
}

// For formats that carry arguments as an object, not as a string. Malformed text and valid JSON of
// another kind, such as "[1]", both become an empty object.
Json parsedArguments(const std::string& arguments)
{
    Json parsed = parseJsonOrDiscarded(arguments);
    return parsed.is_object() ? parsed : Json::object();
}

// The type stands on the event line as well as in the data; the blank line ends the event.
std::string anthropicEvent(const std::string& type, const Json& data)
{
    return "event: " + type + "\ndata: " + dumpJson(data) + "\n\n";
}

} // namespace

// ---------------------------------------------------------------- OpenAI-style

Json openAiChatReply(const std::string& text, std::optional<FakeUsage> usage, const std::vector<FakeToolCall>& calls,
                     const std::string& finishReason)
{
    // Content is null only when calls stand in for the text; an empty answer without calls stays
    // an empty string.
    Json message = {{"role", "assistant"}, {"content", text.empty() && !calls.empty() ? Json(nullptr) : Json(text)}};
    if (!calls.empty()) {
        Json list = Json::array();
        for (const auto& call : calls) {
            // Arguments stay a string here, so a test can send malformed JSON through to the
            // client.
            Json entry = {{"type", "function"}, {"function", {{"name", call.name}, {"arguments", call.arguments}}}};
            if (!call.id.empty())
                entry["id"] = call.id;
            list.push_back(entry);
        }
        message["tool_calls"] = list;
    }
    // The finish reason goes out as given, even with calls; anthropicReply, by contrast, switches
    // it by itself.
    Json reply = {{"id", "chatcmpl-fake"},
                  {"object", "chat.completion"},
                  {"choices", Json::array({{{"index", 0}, {"message", message}, {"finish_reason", finishReason}}})}};
    if (usage)
        reply["usage"] = {{"prompt_tokens", usage->input},
                          {"completion_tokens", usage->output},
                          {"total_tokens", usage->input + usage->output}};
    return reply;
}

ScriptedResponse openAiChatStream(const std::vector<std::string>& pieces, std::optional<FakeUsage> usage,
                                  const std::vector<FakeToolCall>& calls, const std::string& finishReason,
                                  Pause pause)
{
    // Every event has one choice, and its finish reason is null until the closing event.
    auto chunk = [](const Json& delta, const Json& finish) {
        return Json{{"id", "chatcmpl-fake"},
                    {"object", "chat.completion.chunk"},
                    {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
    };
    std::vector<Json> events;
    // The opening event announces the role with empty content, before any text.
    events.push_back(chunk({{"role", "assistant"}, {"content", ""}}, nullptr));
    for (const auto& piece : pieces)
        events.push_back(chunk({{"content", piece}}, nullptr));
    // The index tells the client which call a fragment belongs to, since later fragments carry
    // neither id nor name.
    for (std::size_t index = 0; index < calls.size(); ++index) {
        const auto& call = calls[index];
        auto parts = thirds(call.arguments);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            Json fragment = {{"index", index}, {"function", {{"arguments", parts[p]}}}};
            if (p == 0) {
                // Only the first fragment names the call; an empty id is sent as "".
                fragment["id"] = call.id;
                fragment["type"] = "function";
                fragment["function"]["name"] = call.name;
            }
            events.push_back(chunk({{"tool_calls", Json::array({fragment})}}, nullptr));
        }
    }
    // Comes after all text and tool fragments, with an empty delta, so the finish reason never
    // shares an event with content.
    events.push_back(chunk(Json::object(), finishReason));
    // Follows the finish reason and has an empty choices list, so a client that stops at the
    // finish reason or reads the first choice unchecked would miss the usage or fail.
    if (usage)
        events.push_back({{"id", "chatcmpl-fake"},
                          {"object", "chat.completion.chunk"},
                          {"choices", Json::array()},
                          {"usage",
                           {{"prompt_tokens", usage->input},
                            {"completion_tokens", usage->output},
                            {"total_tokens", usage->input + usage->output}}}});
    auto response = ScriptedResponse::sseJson(events, pause);
    // The end marker is not JSON, so it is added as raw bytes after the JSON events.
    response.chunks.push_back({"data: [DONE]\n\n", pause});
    return response;
}

// The older format puts the text directly in the choice, without a message, and this reply carries
// no usage.
Json openAiLegacyReply(const std::string& text)
{
    return {{"id", "cmpl-fake"},
            {"object", "text_completion"},
            {"choices", Json::array({{{"index", 0}, {"text", text}, {"finish_reason", "stop"}}})}};
}

// ---------------------------------------------------------------- Gemini

namespace {

/// The candidates count leaves the thoughts out; the total counts them.
Json geminiUsage(const FakeUsage& usage)
{
    // With input 10, output 5 and thoughts 3, the candidates count is 5 and the total 18.
    Json out = {{"promptTokenCount", usage.input},
                {"candidatesTokenCount", usage.output},
                {"totalTokenCount", usage.input + usage.output + usage.thoughts}};
    // Left out at zero, so clients also meet replies without the field.
    if (usage.thoughts > 0)
        out["thoughtsTokenCount"] = usage.thoughts;
    return out;
}

} // namespace

Json geminiReply(const std::string& text, std::optional<FakeUsage> usage, const std::vector<FakeToolCall>& calls)
{
    // Text comes before the calls; with neither, the parts list is empty but still present.
    Json parts = Json::array();
    if (!text.empty())
        parts.push_back({{"text", text}});
    // The call id is not sent in this format, and the arguments go out as an object.
    for (const auto& call : calls)
        parts.push_back({{"functionCall", {{"name", call.name}, {"args", parsedArguments(call.arguments)}}}});
    Json reply = {{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", parts}}},
                                               {"finishReason", "STOP"},
                                               {"index", 0}}})}};
    if (usage)
        reply["usageMetadata"] = geminiUsage(*usage);
    return reply;
}

ScriptedResponse geminiStream(const std::vector<std::string>& pieces, std::optional<FakeUsage> usage, Pause pause)
{
    // Finish reason and usage travel with the last piece. An empty list of pieces therefore gives
    // a stream with no events, no finish reason and no usage.
    std::vector<Json> events;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Json event = {{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({{{"text", pieces[i]}}})}}},
                                                   {"index", 0}}})}};
        if (i + 1 == pieces.size()) {
            event["candidates"][0]["finishReason"] = "STOP";
            if (usage)
                event["usageMetadata"] = geminiUsage(*usage);
        }
        events.push_back(event);
    }
    return ScriptedResponse::sseJson(events, pause);
}

// ---------------------------------------------------------------- Anthropic

Json anthropicReply(const std::string& text, std::optional<FakeUsage> usage, const std::vector<FakeToolCall>& calls,
                    const std::string& stopReason)
{
    // Text and calls are blocks of one list, text first; empty text adds no block.
    Json content = Json::array();
    if (!text.empty())
        content.push_back({{"type", "text"}, {"text", text}});
    for (const auto& call : calls) {
        Json block = {{"type", "tool_use"}, {"name", call.name}, {"input", parsedArguments(call.arguments)}};
        if (!call.id.empty())
            block["id"] = call.id;
        content.push_back(block);
    }
    // Any call overrides the given stop reason with "tool_use".
    Json reply = {{"id", "msg_fake"},
                  {"type", "message"},
                  {"role", "assistant"},
                  {"content", content},
                  {"stop_reason", calls.empty() ? stopReason : std::string("tool_use")}};
    if (usage)
        reply["usage"] = {{"input_tokens", usage->input}, {"output_tokens", usage->output}};
    return reply;
}

ScriptedResponse anthropicStream(const std::vector<std::string>& pieces, std::optional<FakeUsage> usage,
                                 const std::vector<FakeToolCall>& calls, Pause pause)
{
    // Built by hand because each event needs a name line before its data. The events must keep
    // this order: message start, each block opened, filled and closed, then the message delta and
    // stop.
    ScriptedResponse response;
    response.headers = {{"Content-Type", "text/event-stream"}};
    response.framing = Framing::Chunked;
    auto add = [&](const std::string& type, const Json& data) {
        response.chunks.push_back({anthropicEvent(type, data), pause});
    };
    Json message = {{"id", "msg_fake"}, {"type", "message"}, {"role", "assistant"}, {"content", Json::array()}};
    // The output count of 1 is only a starting value; the real one comes in the message delta. A
    // client should replace it, since adding 5 to it would report 6.
    if (usage)
        message["usage"] = {{"input_tokens", usage->input}, {"output_tokens", 1}};
    add("message_start", {{"type", "message_start"}, {"message", message}});
    // Text and tool blocks share one numbering: the first call is block 1 after text, but block 0
    // when there are no pieces.
    int index = 0;
    if (!pieces.empty()) {
        add("content_block_start",
            {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}});
        // Sent inside an open block and without an index, so a client must skip it without losing
        // its place.
        add("ping", {{"type", "ping"}});
        for (const auto& piece : pieces)
            add("content_block_delta", {{"type", "content_block_delta"},
                                        {"index", index},
                                        {"delta", {{"type", "text_delta"}, {"text", piece}}}});
        add("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    // A block opens with empty input, and the arguments follow as three partial strings that are
    // valid JSON only once joined. Unlike in anthropicReply, an empty id is sent as "".
    for (const auto& call : calls) {
        Json block = {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", Json::object()}};
        add("content_block_start", {{"type", "content_block_start"}, {"index", index}, {"content_block", block}});
        for (const auto& part : thirds(call.arguments))
            add("content_block_delta", {{"type", "content_block_delta"},
                                        {"index", index},
                                        {"delta", {{"type", "input_json_delta"}, {"partial_json", part}}}});
        add("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    // Sent once all blocks are closed. The stop reason depends only on whether there are calls.
    Json delta = {{"type", "message_delta"},
                  {"delta", {{"stop_reason", calls.empty() ? "end_turn" : "tool_use"}, {"stop_sequence", nullptr}}}};
    if (usage)
        delta["usage"] = {{"output_tokens", usage->output}};
    add("message_delta", delta);
    add("message_stop", {{"type", "message_stop"}});
    return response;
}

// ---------------------------------------------------------------- errors

ScriptedResponse rateLimited(const std::string& retryAfter)
{
    Headers headers;
    // An empty string means no header at all, so a client's own waiting time can be tested;
    // otherwise the value is sent unchanged.
    if (!retryAfter.empty())
        headers.emplace_back("Retry-After", retryAfter);
    return ScriptedResponse::json(
        429, {{"error", {{"message", "Rate limit reached for requests"}, {"type", "requests"}, {"code", "rate_limit_exceeded"}}}},
        headers);
}

ScriptedResponse serverError(int status)
{
    return ScriptedResponse::json(status, {{"error", {{"message", "The server had an error"}, {"type", "server_error"}}}});
}

ScriptedResponse openAiQuotaError()
{
    // Shares status 429 with rateLimited, so only the type and code in the body tell a used-up
    // quota from a passing limit. No Retry-After is sent.
    return ScriptedResponse::json(
        429, {{"error",
               {{"message", "You exceeded your current quota, please check your plan and billing details."},
                {"type", "insufficient_quota"},
                {"code", "insufficient_quota"}}}});
}

ScriptedResponse geminiQuotaError()
{
    // The numeric code repeats the HTTP status; the status text names the reason.
    return ScriptedResponse::json(
        429, {{"error", {{"code", 429}, {"message", "Quota exceeded for metric"}, {"status", "RESOURCE_EXHAUSTED"}}}});
}

// Returns exactly the asked number of pieces, which join back to the text; zero parts give an
// empty list even when there is text.
std::vector<std::string> splitText(const std::string& text, std::size_t parts)
{
    std::vector<std::string> out;
    if (parts == 0)
        return out;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= parts; ++i) {
        // The last piece runs to the end of the text, so rounding loses no bytes: 10 bytes in 3
        // parts are cut at 3, 6 and 10.
        std::size_t end = i == parts ? text.size() : text.size() * i / parts;
        // Moves a cut that falls inside a UTF-8 character to the character's end, since a JSON
        // string must hold whole characters. The three-byte "€" in 3 parts gives "€" and two empty
        // pieces.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        if (end < start)
            end = start;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

ScriptedResponse replyInRequestFormat(const RecordedRequest& request, const std::string& text,
                                      const std::vector<std::string>& pieces, FakeUsage usage)
{
    Json body = request.json();
    // The object check comes first because value throws on a body of another JSON type.
    bool streamed = body.is_object() && body.value("stream", false);
    const std::string& path = request.path;
    // Here the path alone decides on streaming; the stream flag in the body is not looked at.
    if (path.ends_with(":streamGenerateContent"))
        return geminiStream(pieces, usage);
    if (path.ends_with(":generateContent"))
        return ScriptedResponse::json(200, geminiReply(text, usage));
    // Must be tested before the plain "/completions" ending, which these paths share; otherwise
    // chat requests would get the legacy reply.
    if (path.ends_with("/chat/completions")) {
        if (!streamed)
            return ScriptedResponse::json(200, openAiChatReply(text, usage));
        // Usage is streamed only when the client asked with include_usage set to true; a missing
        // or non-object stream_options counts as not asked.
        const Json options = body.value("stream_options", Json::object());
        const bool withUsage = options.is_object() && options.contains("include_usage") &&
                               options["include_usage"] == true;
        return openAiChatStream(pieces, withUsage ? std::optional<FakeUsage>(usage) : std::nullopt);
    }
    // Answers with a whole JSON reply even when the body asks for a stream.
    if (path.ends_with("/completions"))
        return ScriptedResponse::json(200, openAiLegacyReply(text));
    if (path.ends_with("/messages"))
        return streamed ? anthropicStream(pieces, usage) : ScriptedResponse::json(200, anthropicReply(text, usage));
    // Names the path in the error, so a wrongly built address shows up in the client's message.
    return ScriptedResponse::json(404, Json{{"error", {{"message", "no route for " + path}}}});
}

} // namespace zornes::fakes
