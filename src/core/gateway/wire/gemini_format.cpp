/*
 * Translates between the gateway's own request and reply types and the JSON that Gemini models
 * speak. Outgoing, buildGeminiRequest wraps the body from buildGeminiBody in a POST. Incoming, a
 * plain answer and each streamed event go through the same helpers for parts, text and finish
 * reason, so both paths read a candidate alike. The stream decoder only gathers in onPayload; call
 * ids, usage and the replayable assistant turn are worked out in reply(), once the events are in.
 */
#include "core/gateway/wire/gemini_format.hpp"

#include "core/gateway/wire/wire_common.hpp"

namespace zornes::gateway {

namespace {

// The result refers into `body` or to the shared empty array, so `body` must outlive it. The empty
// array stands for each missing or misshapen level, which lets callers loop over the parts without
// a check of their own.
const Json& firstCandidateParts(const Json& body)
{
    static const Json none = Json::array();
    if (!body.is_object() || !body.contains("candidates") || !body["candidates"].is_array() ||
        body["candidates"].empty())
        return none;
    const Json& candidate = body["candidates"][0];
    if (!candidate.is_object() || !candidate.contains("content") || !candidate["content"].is_object())
        return none;
    const Json& content = candidate["content"];
    if (!content.contains("parts") || !content["parts"].is_array())
        return none;
    return content["parts"];
}

/// The first candidate's finish reason, else the reason a refused prompt was blocked.
std::string finishReasonOf(const Json& body)
{
    // The shape is tested again here because a blocked prompt may come without candidates, and a
    // candidate without a textual reason must still fall through to promptFeedback.
    if (body.is_object() && body.contains("candidates") && body["candidates"].is_array() &&
        !body["candidates"].empty() && body["candidates"][0].is_object()) {
        const Json& candidate = body["candidates"][0];
        if (candidate.contains("finishReason") && candidate["finishReason"].is_string())
            return candidate["finishReason"].get<std::string>();
    }
    if (body.is_object() && body.contains("promptFeedback") && body["promptFeedback"].is_object())
        return stringField(body["promptFeedback"], "blockReason");
    return "";
}

std::string joinedText(const Json& parts)
{
    std::string text;
    for (const auto& part : parts)
        if (part.is_object() && part.contains("text") && part["text"].is_string())
            text += part["text"].get<std::string>();
    return text;
}

/// A thinking model's thoughts are billed as output but not counted among the candidates' tokens.
std::optional<TokenUsage> geminiUsage(const Json& usage)
{
    // With 100 candidate tokens and 40 thought tokens the output is 140; with thoughts alone it is
    // 40. With neither count it stays unset rather than becoming 0, so an unknown output is not
    // passed on as zero.
    std::optional<int64_t> output = numberField(usage, "candidatesTokenCount");
    if (auto thoughts = numberField(usage, "thoughtsTokenCount"))
        output = output.value_or(0) + *thoughts;
    return usageOf(numberField(usage, "promptTokenCount"), output, numberField(usage, "totalTokenCount"));
}

std::vector<ToolCall> callsOf(const Json& parts, int64_t nowMillis)
{
    std::vector<ToolCall> calls;
    for (const auto& part : parts) {
        if (!part.is_object() || !part.contains("functionCall") || !part["functionCall"].is_object())
            continue;
        const Json& call = part["functionCall"];
        ToolCall out;
        // The index counts the calls taken so far, not the parts: for text, call, call the indexes
        // are 0 and 1. The same parts and nowMillis give the same ids, so repeated reply() calls
        // agree.
        out.id = fallbackCallId("gemini-call", nowMillis, calls.size());
        out.name = call.contains("name") && call["name"].is_string() ? call["name"].get<std::string>() : "";
        // Some models send the arguments as a JSON text; read it as OpenAI-style arguments are read.
        if (call.contains("args") && call["args"].is_string())
            out.args = parseToolArguments(call["args"].get_ref<const std::string&>());
        else
            out.args = call.contains("args") && call["args"].is_object() ? call["args"] : Json::object();
        calls.push_back(std::move(out));
    }
    return calls;
}

} // namespace

Json stripGeminiSchema(const Json& schema)
{
    if (schema.is_array()) {
        Json out = Json::array();
        for (const auto& item : schema)
            out.push_back(stripGeminiSchema(item));
        return out;
    }
    if (!schema.is_object())
        return schema;
    // Rebuilds the object key by key and recurses into each kept value; scalars come back
    // unchanged from the test above.
    Json out = Json::object();
    for (auto it = schema.begin(); it != schema.end(); ++it)
        if (it.key() != "additionalProperties" && it.key() != "$schema")
            out[it.key()] = stripGeminiSchema(it.value());
    return out;
}

Json buildGeminiBody(const ProviderTransport& transport, const WireRequest& request,
                     std::optional<int64_t> modelMaxOutput)
{
    Json contents = Json::array();
    // These turns go in untouched and ahead of the messages, so they must already be in Gemini's
    // form, as rawAssistantTurn and geminiToolResultMessage produce it.
    for (const auto& turn : request.history)
        contents.push_back(turn);
    // Messages with empty text are left out, and every role other than User is sent as "model".
    // Json::array marks the outer braces as a list, where nlohmann would otherwise infer array or
    // object from their shape.
    for (const auto& message : request.messages)
        if (!message.text.empty())
            contents.push_back({{"role", message.role == MessageRole::User ? "user" : "model"},
                                {"parts", Json::array({{{"text", message.text}}})}});
    Json body = {{"contents", contents}};
    if (!request.tools.empty()) {
        Json declarations = Json::array();
        for (const auto& tool : request.tools)
            declarations.push_back({{"name", tool.name},
                                    {"description", tool.description},
                                    {"parameters", stripGeminiSchema(tool.parameters)}});
        body["tools"] = Json::array({{{"functionDeclarations", declarations}}});
    }
    // The request's limit wins, then the model's, then the default. With a request limit of 500
    // and a model limit of 8192, 500 is sent; without the first, 8192. The request's value is not
    // clamped to the model's.
    body["generationConfig"] = {
        {"temperature", request.temperature.value_or(DEFAULT_TEMPERATURE)},
        {"maxOutputTokens", request.maxOutputTokens.value_or(modelMaxOutput.value_or(GEMINI_DEFAULT_MAX_TOKENS))}};
    // The order matters: the extra body is merged once generationConfig exists, while a system
    // instruction from the request is assigned afterwards and so replaces one the extra body
    // brought.
    mergeExtraBody(body, transport.extraBody);
    if (request.systemInstruction)
        body["systemInstruction"] = {{"parts", Json::array({{{"text", *request.systemInstruction}}})}};
    return body;
}

net::HttpRequest buildGeminiRequest(const ProviderTransport& transport, const WireRequest& request,
                                    std::optional<int64_t> modelMaxOutput)
{
    net::HttpRequest http;
    http.method = "POST";
    std::string action = request.stream ? ":streamGenerateContent?alt=sse" : ":generateContent";
    // The action is joined on outside encodeUriComponent, so its colon and query stay as written.
    // The alt=sse query asks for the stream as server-sent events.
    http.url = joinUrl(transport.baseUrl, "/models/" + encodeUriComponent(transport.remoteModelId) + action);
    // The key goes in a header so that it never appears in a URL, a log or an error text.
    http.headers = {{"Content-Type", "application/json"}};
    // Without a key no key header is sent at all, instead of an empty one. The extra headers below
    // are appended and replace nothing already in the list.
    if (!transport.apiKey.empty())
        http.headers.emplace_back("x-goog-api-key", transport.apiKey);
    for (const auto& header : transport.extraHeaders)
        http.headers.push_back(header);
    http.body = dumpJson(buildGeminiBody(transport, request, modelMaxOutput));
    return http;
}

WireReply parseGeminiReply(const Json& body, int64_t nowMillis)
{
    WireReply reply;
    const Json& parts = firstCandidateParts(body);
    reply.text = joinedText(parts);
    reply.toolCalls = callsOf(parts, nowMillis);
    reply.finishReason = finishReasonOf(body);
    // The parts are kept as received, including fields not read here, so the turn can go back to
    // the model through the request's history.
    reply.rawAssistantTurn = {{"role", "model"}, {"parts", parts}};
    if (body.is_object() && body.contains("usageMetadata"))
        reply.usage = geminiUsage(body["usageMetadata"]);
    return reply;
}

GeminiStreamDecoder::GeminiStreamDecoder(int64_t nowMillis, std::function<void(std::string_view)> onText)
    : m_nowMillis(nowMillis), m_onText(std::move(onText))
{
}

void GeminiStreamDecoder::onPayload(const Json& payload, const std::string& label)
{
    if (!payload.is_object())
        return;
    // The error is checked before anything else in the event is taken. Text from earlier events
    // has already reached m_onText by then. An error without a textual message is reported as its
    // whole JSON.
    if (payload.contains("error") && payload["error"].is_object()) {
        const Json& error = payload["error"];
        std::string message = error.contains("message") && error["message"].is_string()
                                  ? error["message"].get<std::string>()
                                  : dumpJson(error);
        throw ProviderError("[" + label + "] stream error: " + message);
    }
    const Json& parts = firstCandidateParts(payload);
    std::string piece = joinedText(parts);
    if (!piece.empty()) {
        m_text += piece;
        // The callback may be empty. It gets a view of the local `piece`, valid only during the
        // call.
        if (m_onText)
            m_onText(piece);
    }
    // The whole part is stored, not just its functionCall, so that sibling fields survive into the
    // assistant turn that reply() builds.
    for (const auto& part : parts)
        if (part.is_object() && part.contains("functionCall"))
            m_callParts.push_back(part);
    // An event without a reason leaves the earlier one standing. Usage below is replaced, not
    // summed, so the last usageMetadata object counts.
    if (auto reason = finishReasonOf(payload); !reason.empty())
        m_finishReason = reason;
    if (payload.contains("usageMetadata") && payload["usageMetadata"].is_object())
        m_usage = payload["usageMetadata"];
}

WireReply GeminiStreamDecoder::reply() const
{
    WireReply reply;
    reply.text = m_text;
    reply.toolCalls = callsOf(m_callParts, m_nowMillis);
    reply.finishReason = m_finishReason;
    // The turn is rebuilt as one part with the joined text, if there is any, followed by the
    // stored call parts in order of arrival.
    Json parts = Json::array();
    if (!m_text.empty())
        parts.push_back({{"text", m_text}});
    for (const auto& part : m_callParts)
        parts.push_back(part);
    reply.rawAssistantTurn = {{"role", "model"}, {"parts", parts}};
    // m_usage starts as null and becomes an object only when an event carried usage; otherwise the
    // reply's usage keeps its default.
    if (m_usage.is_object())
        reply.usage = geminiUsage(m_usage);
    return reply;
}

// The result is tied to its call by the tool's name, as no call id is passed in. The text is
// wrapped in an object under "result" because Gemini expects an object as the response.
Json geminiToolResultMessage(const std::string& toolName, const std::string& resultText)
{
    return {{"role", "function"},
            {"parts", Json::array({{{"functionResponse", {{"name", toolName}, {"response", {{"result", resultText}}}}}}})}};
}

} // namespace zornes::gateway
