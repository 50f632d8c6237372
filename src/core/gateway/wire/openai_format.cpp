/*
 * Translates between the gateway's own request and reply types and the chat-completions JSON.
 * Outgoing, the request builder joins URL, headers and body, and the body depends on whether the
 * model id counts as a reasoning one. Incoming, a whole answer is parsed in one go, while a
 * streamed one is gathered by the decoder event by event and turned into the same reply type at
 * the end. Both ways finish in `rawTurn`, which rebuilds the assistant message for sending back as
 * history.
 */
#include "core/gateway/wire/openai_format.hpp"

#include "core/gateway/wire/wire_common.hpp"

#include <algorithm>
#include <cctype>

namespace zornes::gateway {

namespace {

Json toolsJson(const std::vector<ToolDeclaration>& tools)
{
    Json list = Json::array();
    for (const auto& tool : tools)
        list.push_back({{"type", "function"},
                        {"function", {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}}}});
    return list;
}

std::optional<TokenUsage> openAiUsage(const Json& usage)
{
    return usageOf(numberField(usage, "prompt_tokens"), numberField(usage, "completion_tokens"),
                   numberField(usage, "total_tokens"));
}

// Pairs `calls[i]` with `arguments[i]`, so `arguments` must be at least as long as `calls`; both
// callers push to the two lists together. The arguments are the text parsing started from, not a
// dump of the parsed value. Empty text becomes a null content.
Json rawTurn(const std::string& text, const std::vector<ToolCall>& calls, const std::vector<std::string>& arguments)
{
    Json turn = {{"role", "assistant"}, {"content", text.empty() ? Json(nullptr) : Json(text)}};
    if (!calls.empty()) {
        Json list = Json::array();
        for (std::size_t i = 0; i < calls.size(); ++i)
            list.push_back({{"id", calls[i].id},
                            {"type", "function"},
                            {"function", {{"name", calls[i].name}, {"arguments", arguments[i]}}}});
        turn["tool_calls"] = list;
    }
    return turn;
}

} // namespace

bool isReasoningModel(std::string_view remoteModelId)
{
    std::string id(remoteModelId);
    // The `unsigned char` parameter matters: `std::tolower` is undefined for a negative value,
    // which a non-ASCII byte in a signed char would be.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return id.starts_with("gpt-5") || id.starts_with("o1") || id.starts_with("o3") || id.starts_with("o4");
}

int64_t openAiTokenLimit(const WireRequest& request)
{
    return request.maxOutputTokens.value_or(DEFAULT_MAX_TOKENS);
}

// The order of the steps decides who wins: `temperature`, the default effort, `stream` and
// `stream_options` are assigned after the extra body is merged, so they replace keys of the same
// name from it.
Json buildOpenAiBody(const ProviderTransport& transport, const WireRequest& request)
{
    bool reasoning = isReasoningModel(transport.remoteModelId);
    Json messages = Json::array();
    if (request.systemInstruction)
        messages.push_back({{"role", "system"}, {"content", *request.systemInstruction}});
    // History turns go in untouched, so each must already be a chat message, such as those
    // `rawTurn` and `openAiToolResultMessage` build.
    for (const auto& turn : request.history)
        messages.push_back(turn);
    // Messages with empty text are dropped, and a role other than User is sent as "assistant".
    for (const auto& message : request.messages)
        if (!message.text.empty())
            messages.push_back({{"role", message.role == MessageRole::User ? "user" : "assistant"}, {"content", message.text}});

    Json body = {{"model", transport.remoteModelId}, {"messages", messages}};
    if (!request.tools.empty()) {
        body["tools"] = toolsJson(request.tools);
        body["tool_choice"] = "auto";
    }
    // "o3-mini" sends the limit as `max_completion_tokens`, "gpt-4o" sends it as `max_tokens`.
    body[reasoning ? "max_completion_tokens" : "max_tokens"] = openAiTokenLimit(request);
    mergeExtraBody(body, transport.extraBody);
    if (!reasoning) {
        body["temperature"] = request.temperature.value_or(DEFAULT_TEMPERATURE);
    } else {
        // Either key in the extra body means the effort is already chosen, and adding "low" would
        // compete with it. On this branch `request.temperature` is not sent.
        bool extraHasEffort = transport.extraBody.is_object() &&
                              (transport.extraBody.contains("reasoning_effort") || transport.extraBody.contains("reasoning"));
        if (!extraHasEffort)
            body["reasoning_effort"] = "low";
    }
    if (request.stream) {
        body["stream"] = true;
        // Without it the server sends no usage on a stream and the call is costed by estimate.
        body["stream_options"] = {{"include_usage", true}};
    }
    return body;
}

net::Headers openAiHeaders(const ProviderTransport& transport)
{
    net::Headers headers = {{"Content-Type", "application/json"}};
    // Appended, not merged: an extra Content-Type becomes a second entry and does not replace the
    // first.
    for (const auto& header : transport.extraHeaders)
        headers.push_back(header);
    if (!transport.apiKey.empty())
        headers.emplace_back("Authorization", "Bearer " + transport.apiKey);
    return headers;
}

// Timeouts, size limits and the redirect scope are not set here; `send` in provider_call.cpp fills
// them in before the request goes out.
net::HttpRequest buildOpenAiRequest(const ProviderTransport& transport, const WireRequest& request)
{
    net::HttpRequest http;
    http.method = "POST";
    http.url = joinUrl(transport.baseUrl, "/chat/completions");
    http.headers = openAiHeaders(transport);
    http.body = dumpJson(buildOpenAiBody(transport, request));
    return http;
}

std::string openAiMessageText(const Json& message)
{
    if (!message.is_object() || !message.contains("content"))
        return "";
    const Json& content = message["content"];
    if (content.is_string())
        return content.get<std::string>();
    std::string out;
    if (content.is_array()) {
        // Parts are joined in order with no separator, and `text` is preferred to `content` within
        // a part: ["a", {"text": "b"}, {"content": "c"}] gives "abc". Parts of other shapes add
        // nothing.
        for (const auto& item : content) {
            if (item.is_string())
                out += item.get<std::string>();
            else if (item.is_object() && item.contains("text") && item["text"].is_string())
                out += item["text"].get<std::string>();
            else if (item.is_object() && item.contains("content") && item["content"].is_string())
                out += item["content"].get<std::string>();
        }
    }
    return out;
}

WireReply parseOpenAiReply(const Json& body, int64_t nowMillis)
{
    WireReply reply;
    const Json* choice = nullptr;
    if (body.is_object() && body.contains("choices") && body["choices"].is_array() && !body["choices"].empty())
        choice = &body["choices"][0];
    if (choice && choice->is_object()) {
        // Mixing an lvalue with the temporary `Json()` makes the conditional yield a copy, which
        // the const reference keeps alive. With neither key it is null, so text and calls stay
        // empty.
        const Json& message = choice->contains("message") ? (*choice)["message"]
                              : choice->contains("delta") ? (*choice)["delta"]
                                                          : Json();
        reply.text = openAiMessageText(message);
        reply.finishReason = stringField(*choice, "finish_reason");
        std::vector<std::string> arguments;
        if (message.is_object() && message.contains("tool_calls") && message["tool_calls"].is_array()) {
            for (const auto& entry : message["tool_calls"]) {
                const Json function = entry.is_object() ? entry.value("function", Json::object()) : Json::object();
                ToolCall call;
                call.id = stringField(entry, "id");
                // The size is read before this call is pushed, so it is the call's own position: 0
                // for the first, 1 for the second.
                if (call.id.empty())
                    call.id = fallbackCallId("call", nowMillis, reply.toolCalls.size());
                call.name = stringField(function, "name");
                std::string args = stringField(function, "arguments");
                // Some servers send the arguments as an object instead of a string. Dumping it
                // gives `parseToolArguments` and the raw turn the same text.
                if (function.is_object() && function.contains("arguments") && function["arguments"].is_object())
                    args = dumpJson(function["arguments"]);
                call.args = parseToolArguments(args);
                arguments.push_back(args);
                reply.toolCalls.push_back(std::move(call));
            }
        }
        reply.rawAssistantTurn = rawTurn(reply.text, reply.toolCalls, arguments);
    } else {
        // Without a usable choice the caller still gets a well-formed turn: role "assistant" with
        // null content.
        reply.rawAssistantTurn = rawTurn("", {}, {});
    }
    if (body.is_object() && body.contains("usage"))
        reply.usage = openAiUsage(body["usage"]);
    return reply;
}

OpenAiStreamDecoder::OpenAiStreamDecoder(int64_t nowMillis, std::function<void(std::string_view)> onText)
    : m_nowMillis(nowMillis), m_onText(std::move(onText))
{
}

// The order matters: an error ends the event before anything is stored, and usage is taken before
// the choices are checked because the closing usage chunk has an empty `choices` list.
void OpenAiStreamDecoder::onPayload(const Json& payload, const std::string& label)
{
    if (!payload.is_object())
        return;
    if (payload.contains("error") && !payload["error"].is_null()) {
        const Json& error = payload["error"];
        std::string message = error.is_object() ? stringField(error, "message") : dumpJson(error);
        throw ProviderError("[" + label + "] stream error: " + (message.empty() ? dumpJson(error) : message));
    }
    // Only an object is kept, so a null `usage` in a later chunk cannot wipe figures already
    // received.
    if (payload.contains("usage") && payload["usage"].is_object())
        m_usage = payload["usage"];
    if (!payload.contains("choices") || !payload["choices"].is_array() || payload["choices"].empty())
        return;
    const Json& choice = payload["choices"][0];
    if (!choice.is_object())
        return;
    // Chunks before the end carry a null reason; skipping empty ones keeps a reason once it has
    // been seen.
    if (auto reason = stringField(choice, "finish_reason"); !reason.empty())
        m_finishReason = reason;
    const Json& delta = choice.contains("delta") ? choice["delta"] : Json();
    if (!delta.is_object())
        return;
    if (auto text = stringField(delta, "content"); !text.empty()) {
        m_text += text;
        if (m_onText)
            m_onText(text);
    }
    if (delta.contains("tool_calls") && delta["tool_calls"].is_array()) {
        // The last call here is the one with the highest index, or index 0 when there is none yet.
        // Fragments `{"x":` and `1}` for one index join to `{"x":1}`; the first non-empty id
        // stays, while names and arguments are appended.
        for (const auto& fragment : delta["tool_calls"]) {
            if (!fragment.is_object())
                continue;
            // Fragments without an index continue the last call.
            int64_t index = numberField(fragment, "index").value_or(m_calls.empty() ? 0 : m_calls.rbegin()->first);
            PartialCall& call = m_calls[index];
            if (auto id = stringField(fragment, "id"); !id.empty() && call.id.empty())
                call.id = id;
            const Json function = fragment.value("function", Json::object());
            call.name += stringField(function, "name");
            call.arguments += stringField(function, "arguments");
        }
    }
}

bool OpenAiStreamDecoder::onEventText(std::string_view data)
{
    // On false `m_chunk` may hold part of the event, so it is not read and the decoder's state is
    // unchanged; the event can then go to `onPayload`, which adds to the same text and finish
    // reason.
    if (!readOpenAiChunk(data, m_chunk))
        return false;
    if (!m_chunk.finishReason.empty())
        m_finishReason = m_chunk.finishReason;
    if (!m_chunk.content.empty()) {
        m_text += m_chunk.content;
        if (m_onText)
            m_onText(m_chunk.content);
    }
    return true;
}

WireReply OpenAiStreamDecoder::reply() const
{
    WireReply reply;
    reply.text = m_text;
    reply.finishReason = m_finishReason;
    std::vector<std::string> arguments;
    // The map yields calls by ascending index, whatever order their fragments arrived in.
    // Arguments are parsed only here, since a single fragment is seldom valid JSON.
    for (const auto& [index, partial] : m_calls) {
        ToolCall call;
        // The fallback counts positions, not wire indexes: calls at indexes 0 and 2 are numbered 0
        // and 1.
        call.id = partial.id.empty() ? fallbackCallId("call", m_nowMillis, reply.toolCalls.size()) : partial.id;
        call.name = partial.name;
        call.args = parseToolArguments(partial.arguments);
        arguments.push_back(partial.arguments);
        reply.toolCalls.push_back(std::move(call));
    }
    reply.rawAssistantTurn = rawTurn(reply.text, reply.toolCalls, arguments);
    if (m_usage.is_object())
        reply.usage = openAiUsage(m_usage);
    return reply;
}

// `callId` has to equal the id in the assistant turn it answers; `rawTurn` writes the ids of the
// reply's calls, made-up ones included, so passing `ToolCall::id` matches.
Json openAiToolResultMessage(const std::string& callId, const std::string& resultText)
{
    return {{"role", "tool"}, {"tool_call_id", callId}, {"content", resultText}};
}

} // namespace zornes::gateway
