/*
 * Translates between the gateway's wire types and the Anthropic messages format. A `WireRequest`
 * becomes a JSON body and then an HTTP request; a reply becomes a `WireReply`, either in one step
 * from a whole body or through a decoder that gathers stream events and builds the reply on
 * request. Both ways also rebuild the assistant's turn as a message that can go back into the
 * history. The ids in that message and in the tool calls must agree, since each tool result names
 * the call it answers by id.
 */
#include "core/gateway/wire/anthropic_format.hpp"

#include "core/gateway/wire/wire_common.hpp"

namespace zornes::gateway {

namespace {

std::optional<TokenUsage> usageFrom(std::optional<int64_t> input, std::optional<int64_t> output)
{
    std::optional<int64_t> total;
    // The format gives no total, so it is computed, and only when both parts are known: 12 and 30
    // give 42, while 12 alone leaves it unset.
    if (input && output)
        total = *input + *output;
    return usageOf(input, output, total);
}

} // namespace

Json buildAnthropicBody(const ProviderTransport& transport, const WireRequest& request)
{
    Json messages = Json::array();
    // History entries are already in Anthropic form and are copied as they are, ahead of the plain
    // chat messages.
    for (const auto& turn : request.history)
        messages.push_back(turn);
    // Messages with an empty text are left out, so `messages` may end up shorter than the
    // request's list, or empty.
    for (const auto& message : request.messages)
        if (!message.text.empty())
            messages.push_back({{"role", message.role == MessageRole::User ? "user" : "assistant"}, {"content", message.text}});

    Json body = {{"model", transport.remoteModelId},
                 {"max_tokens", request.maxOutputTokens.value_or(DEFAULT_MAX_TOKENS)},
                 {"temperature", request.temperature.value_or(DEFAULT_TEMPERATURE)}};
    if (request.tools.empty()) {
        if (request.systemInstruction)
            body["system"] = *request.systemInstruction;
        body["messages"] = messages;
    } else {
        body["messages"] = messages;
        Json tools = Json::array();
        for (const auto& tool : request.tools)
            tools.push_back({{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.parameters}});
        body["tools"] = tools;
        // The order matters: the system instruction is set after the merge and so replaces a
        // "system" entry that the extra body may have brought in. The extra body is merged only
        // for requests with tools.
        mergeExtraBody(body, transport.extraBody);
        if (request.systemInstruction)
            body["system"] = *request.systemInstruction;
    }
    if (request.stream)
        body["stream"] = true;
    return body;
}

net::HttpRequest buildAnthropicRequest(const ProviderTransport& transport, const WireRequest& request)
{
    net::HttpRequest http;
    http.method = "POST";
    http.url = joinUrl(transport.baseUrl, "/messages");
    http.headers = {{"Content-Type", "application/json"},
                    {"x-api-key", transport.apiKey},
                    {"anthropic-version", ANTHROPIC_VERSION},
                    {"anthropic-dangerous-direct-browser-access", "true"}};
    // Extra headers are appended, not merged: one with the same name as a header above is listed a
    // second time.
    for (const auto& header : transport.extraHeaders)
        http.headers.push_back(header);
    http.body = dumpJson(buildAnthropicBody(transport, request));
    return http;
}

WireReply parseAnthropicReply(const Json& body, int64_t nowMillis)
{
    WireReply reply;
    // A copy, because missing ids are written into it below. A body without a content array is
    // treated as having no blocks, which gives an empty text and no calls.
    Json content = body.is_object() && body.contains("content") && body["content"].is_array() ? body["content"]
                                                                                             : Json::array();
    for (auto& item : content) {
        std::string type = stringField(item, "type");
        if (type == "text") {
            reply.text += stringField(item, "text");
        } else if (type == "tool_use") {
            ToolCall call;
            call.id = stringField(item, "id");
            if (call.id.empty()) {
                call.id = fallbackCallId("toolu", nowMillis, reply.toolCalls.size());
                // The made-up id is written into the block as well as the call. The block is sent
                // back with the history, and the tool result would otherwise name an id that
                // appears nowhere in it.
                item["id"] = call.id;
            }
            call.name = stringField(item, "name");
            // Arguments that are missing or not an object become an empty object, so tools can
            // count on getting one.
            call.args = item.contains("input") && item["input"].is_object() ? item["input"] : Json::object();
            reply.toolCalls.push_back(std::move(call));
        }
    }
    reply.finishReason = stringField(body, "stop_reason");
    // Blocks of other types add nothing to the text or the calls, but they stay in `content` and
    // are sent back unchanged.
    reply.rawAssistantTurn = {{"role", "assistant"}, {"content", content}};
    if (body.is_object() && body.contains("usage"))
        reply.usage = usageFrom(numberField(body["usage"], "input_tokens"), numberField(body["usage"], "output_tokens"));
    return reply;
}

AnthropicStreamDecoder::AnthropicStreamDecoder(int64_t nowMillis, std::function<void(std::string_view)> onText)
    : m_nowMillis(nowMillis), m_onText(std::move(onText))
{
}

// Takes in one stream event and adds it to the decoder's state; other event types are ignored. An
// error event throws, and text already passed to `m_onText` is not taken back.
void AnthropicStreamDecoder::onPayload(const Json& payload, const std::string& label)
{
    std::string type = stringField(payload, "type");
    if (type == "error") {
        const Json error = payload.value("error", Json::object());
        throw ProviderError("[" + label + "] stream error: " + stringField(error, "type") + ": " + stringField(error, "message"));
    }
    if (type == "message_start") {
        const Json message = payload.value("message", Json::object());
        if (message.is_object() && message.contains("usage"))
            if (auto input = numberField(message["usage"], "input_tokens"))
                m_inputTokens = input;
    } else if (type == "content_block_start") {
        // Without an index the block gets the current number of blocks, so with blocks 0 and 1
        // present it becomes 2.
        int64_t index = numberField(payload, "index").value_or(static_cast<int64_t>(m_blocks.size()));
        const Json block = payload.value("content_block", Json::object());
        Block& b = m_blocks[index];
        b.type = stringField(block, "type");
        b.id = stringField(block, "id");
        b.name = stringField(block, "name");
        if (block.contains("input") && block["input"].is_object())
            b.input = block["input"];
        // A block may already bring text when it starts. It has to go to the block, the whole text
        // and the callback, as the deltas do, or the three would drift apart.
        if (auto text = stringField(block, "text"); !text.empty()) {
            b.text += text;
            m_text += text;
            if (m_onText)
                m_onText(text);
        }
    } else if (type == "content_block_delta") {
        int64_t index = numberField(payload, "index").value_or(0);
        const Json delta = payload.value("delta", Json::object());
        Block& b = m_blocks[index];
        if (auto text = stringField(delta, "text"); !text.empty()) {
            // A text delta whose block had no start event creates the block here. Without a type,
            // `reply` would leave its text out of the assistant's turn.
            if (b.type.empty())
                b.type = "text";
            b.text += text;
            m_text += text;
            if (m_onText)
                m_onText(text);
        }
        // The arguments arrive as pieces of JSON text that need not be valid on their own, such as
        // {"a" and then :1}. They are only joined here and parsed in `reply`.
        if (stringField(delta, "type") == "input_json_delta")
            b.inputJson += stringField(delta, "partial_json");
    } else if (type == "message_delta") {
        if (payload.contains("usage"))
            if (auto output = numberField(payload["usage"], "output_tokens"))
                m_outputTokens = output;
        const Json delta = payload.value("delta", Json::object());
        if (auto reason = stringField(delta, "stop_reason"); !reason.empty())
            m_stopReason = reason;
    }
}

// Builds the reply from what has arrived so far without changing the decoder. Blocks that are
// neither text nor tool calls are left out of the assistant's turn, unlike in
// `parseAnthropicReply`.
WireReply AnthropicStreamDecoder::reply() const
{
    WireReply reply;
    reply.text = m_text;
    reply.finishReason = m_stopReason;
    Json content = Json::array();
    for (const auto& [index, block] : m_blocks) {
        if (block.type == "tool_use") {
            ToolCall call;
            call.id = block.id.empty() ? fallbackCallId("toolu", m_nowMillis, reply.toolCalls.size()) : block.id;
            call.name = block.name;
            // Streamed pieces win over the input from the start event, which is used only when no
            // pieces came.
            call.args = block.inputJson.empty() ? block.input : parseToolArguments(block.inputJson);
            content.push_back({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.args}});
            reply.toolCalls.push_back(std::move(call));
        } else if (block.type == "text") {
            content.push_back({{"type", "text"}, {"text", block.text}});
        }
    }
    reply.rawAssistantTurn = {{"role", "assistant"}, {"content", content}};
    reply.usage = usageFrom(m_inputTokens, m_outputTokens);
    return reply;
}

Json anthropicToolResultMessage(const std::string& callId, const std::string& resultText)
{
    // Tool results travel as a user message in this format. `callId` must be the id of a call in
    // the assistant turn before it.
    return {{"role", "user"},
            {"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", callId}, {"content", resultText}}})}};
}

} // namespace zornes::gateway
