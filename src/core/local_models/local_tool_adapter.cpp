// Tool turns of in-page models.
#include "core/local_models/local_tool_adapter.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/gateway/generate/local_not_ready.hpp"
#include "core/gateway/wire/wire_common.hpp"
#include "core/local_models/local_engine_client.hpp"

#include <algorithm>
#include <chrono>

namespace zornes::local_models {

// parseProtocolCalls reads exactly this shape, so the keys "name" and "arguments" and the bare
// array must change in both places together. systemFor adds the text to the system message.
const char* const LOCAL_TOOL_PROTOCOL =
    "You can use tools. To call one, reply with ONLY a JSON array (no prose, no code fence):\n"
    "[{\"name\":\"tool_name\",\"arguments\":{...}}]\n"
    "When you have everything you need, reply with your final answer as plain text instead.";

const char* const CONTEXT_NEARLY_FULL = "[Context nearly full \xE2\x80\x94 do NOT call any more tools. Produce your best "
                                        "final answer now from what you already have.]";

namespace {

// Rounds up with whole-number division: 4 characters give 1 token, 5 give (5 + 3) / 4 = 2, and 0
// give 0.
int64_t tokensOf(int64_t chars)
{
    return (chars + 3) / 4;
}

/// The text of a field, or of its JSON when it is not text; 0 characters when absent or null.
int64_t fieldLength(const Json& object, std::string_view key)
{
    // Lengths are counted on the text the model would read, so arguments held as an object are
    // measured by their dumped JSON. Null content, as sendTurn writes for an answer without text,
    // counts as nothing.
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return 0;
    return js::jsLength(found->is_string() ? found->get<std::string>() : dumpJson(*found));
}

// Both call readers pass names through here. A model can make up a tool, and such a call is
// dropped instead of reaching the caller.
bool offered(const std::vector<std::string>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

/// The text inside a surrounding code fence (with or without "json"), else the text.
std::string withoutFence(const std::string& text)
{
    // The size test keeps the opening and closing fence from sharing backticks: a text of three to
    // five backticks both starts and ends with the fence but has no inside. A fenced "json" block
    // holding [] comes out as []. Another language word stays in front, and parseProtocolCalls
    // then finds no bracket and reads no calls.
    constexpr std::string_view FENCE = "```";
    if (text.size() < 2 * FENCE.size() || !text.starts_with(FENCE) || !text.ends_with(FENCE))
        return text;
    std::string inner = text.substr(FENCE.size(), text.size() - 2 * FENCE.size());
    if (js::lowerForMatching(inner.substr(0, 4)) == "json")
        inner.erase(0, 4);
    return js::jsTrim(inner);
}

/// Native tool calls of the answer, for the offered tools.
std::vector<gateway::ToolCall> nativeCalls(const Json& toolCalls, const std::vector<std::string>& names,
                                           int64_t nowMillis)
{
    // Turns the answer's tool_calls entries into gateway calls, passing over entries that are not
    // objects or name a tool outside `names`. With an empty `names`, as in a guarded turn, the
    // result is always empty.
    std::vector<gateway::ToolCall> calls;
    if (!toolCalls.is_array())
        return calls;
    for (std::size_t i = 0; i < toolCalls.size(); ++i) {
        const Json& entry = toolCalls[i];
        if (!entry.is_object())
            continue;
        const Json& function = objectAt(entry, "function");
        gateway::ToolCall call;
        call.name = textOr(function, "name");
        if (!offered(names, call.name))
            continue;
        call.id = textOr(entry, "id");
        // An index keeps several id-less calls of one millisecond apart.
        if (call.id.empty())
            call.id = "local-tc-" + toBase36(static_cast<uint64_t>(nowMillis)) + "-" + std::to_string(i);
        // Arguments may come as JSON text or as a ready object. Text goes through the gateway's
        // parser, an object is taken as it is, and a missing or other value becomes an empty
        // object.
        const Json* arguments = fieldOf(function, "arguments");
        if (arguments && arguments->is_string())
            call.args = gateway::parseToolArguments(arguments->get<std::string>());
        else
            call.args = arguments && arguments->is_object() ? *arguments : Json::object();
        calls.push_back(std::move(call));
    }
    return calls;
}

std::string systemFor(const gateway::ModelInfo& model, const std::optional<std::string>& instruction)
{
    // A model with native tools gets the instruction alone, which may be empty. For the others the
    // result is never empty, because the protocol is added after a blank line or stands alone.
    const std::string given = instruction.value_or("");
    if (usesNativeTools(model.id))
        return given;
    return given.empty() ? std::string(LOCAL_TOOL_PROTOCOL) : given + "\n\n" + LOCAL_TOOL_PROTOCOL;
}

Json chatMessage(const char* role, std::string content)
{
    Json message = Json::object();
    message["role"] = role;
    message["content"] = std::move(content);
    return message;
}

Json functionTools(const std::vector<gateway::ToolDeclaration>& tools)
{
    // Wraps each declaration as {"type": "function", "function": {...}}, the form chat completions
    // take in their "tools" field. sendTurn uses it only for native models, since the others know
    // tools by the protocol text.
    Json list = Json::array();
    for (const auto& tool : tools) {
        Json function = Json::object();
        function["name"] = tool.name;
        function["description"] = tool.description;
        function["parameters"] = tool.parameters;
        list.push_back(Json{{"type", "function"}, {"function", std::move(function)}});
    }
    return list;
}

} // namespace

bool usesNativeTools(std::string_view modelId)
{
    // Decides by the start of the id and is case-sensitive. systemFor and sendTurn must get the
    // same answer from it, or a model could be taught the protocol and handed native tools in one
    // turn.
    return modelId.starts_with("Hermes-3") || modelId.starts_with("Qwen2.5");
}

// A message with 10 characters of content costs 3 + 8 = 11. A call in it with a 6-character name
// and 15 characters of arguments adds (21 + 3) / 4 = 6, making 17. Values that are not objects
// cost nothing.
int64_t estimateMessageTokens(const Json& messages)
{
    int64_t total = 0;
    for (const auto& message : messages) {
        if (!message.is_object())
            continue;
        total += tokensOf(fieldLength(message, "content")) + 8;
        auto calls = message.find("tool_calls");
        if (calls == message.end() || !calls->is_array())
            continue;
        for (const auto& call : *calls) {
            const Json& function = objectAt(call, "function");
            total += tokensOf(fieldLength(function, "name") + fieldLength(function, "arguments"));
        }
    }
    return total;
}

std::vector<gateway::ToolCall> parseProtocolCalls(std::string_view text, const std::vector<std::string>& names,
                                                  int64_t nowMillis)
{
    std::vector<gateway::ToolCall> calls;
    // The whole answer must be JSON once trimmed and unfenced. The test of the first character
    // sends ordinary prose back without a parse, and an answer with prose before its JSON is
    // treated as text, not as calls.
    const std::string body = withoutFence(js::jsTrim(text));
    if (body.empty() || (body.front() != '[' && body.front() != '{'))
        return calls;
    Json parsed = parseJsonOrDiscarded(body);
    if (parsed.is_discarded())
        return calls;
    // A single call written without the surrounding list is accepted as a list of one.
    if (parsed.is_object())
        parsed = Json::array({parsed});
    if (!parsed.is_array())
        return calls;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const Json& entry = parsed[i];
        if (!entry.is_object())
            continue;
        const std::string name = textOr(entry, "name");
        if (!offered(names, name))
            continue;
        gateway::ToolCall call;
        // The prefix "local-json-" is a contract with toolResultMessage, which reads it to send
        // the result back as a user message. The index keeps the calls of one answer apart, since
        // they share the same millisecond.
        call.id = "local-json-" + toBase36(static_cast<uint64_t>(nowMillis)) + "-" + std::to_string(i);
        call.name = name;
        // "arguments" wins when both keys are there, and "args" is a fallback for models that
        // shorten the name. A value that is not an object becomes an empty object.
        const Json args = entry.contains("arguments") ? entry["arguments"] : entry.value("args", Json());
        call.args = args.is_object() ? args : Json::object();
        calls.push_back(std::move(call));
    }
    return calls;
}

LocalToolAdapter::LocalToolAdapter(LocalEngineClient& engine, const Sources* sources)
    : m_engine(engine), m_sources(sources)
{
}

int64_t LocalToolAdapter::now() const
{
    // Both the pointer and its clock function may be unset, and either case falls back to the
    // system clock.
    if (m_sources && m_sources->nowMillis)
        return m_sources->nowMillis();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

boost::asio::awaitable<gateway::ToolTurnResult> LocalToolAdapter::sendTurn(const gateway::ToolTurnRequest& request,
                                                                           const gateway::ProviderTransport&,
                                                                           const gateway::ModelInfo& model)
{
    // 1. The engine must still hold the turn's model.
    std::optional<std::string> resident;
    // A failed status read is handled like a missing model: it is logged, and the turn ends in the
    // same error as when another model, or none, is resident.
    bool asked = false;
    try {
        auto asking = m_engine.status(request.signal);
        resident = (co_await std::move(asking)).residentModelId;
        asked = true;
    } catch (const CoreError& error) {
        log::warn("[localToolAdapter]", "the engine's status could not be read: {}", error.what());
    }
    if (!asked || resident != model.id)
        throw gateway::localNoLongerResidentError(model);

    // 2.-3. The messages, with the protocol taught to models without native tools.
    Json messages = Json::array();
    const std::string system = systemFor(model, request.systemInstruction);
    // Only a native model without an instruction has an empty system text, and then no system
    // message is sent.
    if (!system.empty())
        messages.push_back(chatMessage("system", system));
    for (const auto& message : request.history)
        messages.push_back(message);
    // An empty prompt adds no message, so the model goes on from the end of the history, for
    // example from tool results.
    if (!request.prompt.empty())
        messages.push_back(chatMessage("user", request.prompt));

    // 4. Past the guard the model is told to answer, with no tools.
    const bool guarded = estimateMessageTokens(messages) > LOCAL_CONTEXT_GUARD_TOKENS;
    if (guarded)
        messages.push_back(chatMessage("user", CONTEXT_NEARLY_FULL));
    // Left empty in a guarded turn, so that a call the model makes against the notice matches no
    // offered tool and is dropped. The estimate is taken before the notice is added, and exactly
    // 3,500 tokens still leaves the tools on.
    std::vector<std::string> names;
    if (!guarded)
        for (const auto& tool : request.tools)
            names.push_back(tool.name);

    // 5. One completion, not streamed.
    Json body = Json::object();
    body["messages"] = std::move(messages);
    if (usesNativeTools(model.id) && !guarded && !request.tools.empty()) {
        body["tools"] = functionTools(request.tools);
        body["tool_choice"] = "auto";
    }
    // A turn without a wish gets 1,024 tokens, a wish of 500 stays, and one of 4,000 is cut to
    // 2,048.
    body["max_tokens"] = std::min(request.maxOutputTokens.value_or(LOCAL_TURN_DEFAULT_TOKENS), LOCAL_TURN_MAX_TOKENS);
    body["temperature"] = request.temperature.value_or(LOCAL_TURN_DEFAULT_TEMPERATURE);
    body["stream"] = false;
    Json answer;
    bool swapped = false;
    try {
        auto completing = m_engine.chatCompletion(model.id, std::move(body), request.signal);
        answer = co_await std::move(completing);
    } catch (const CoreError& error) {
        // The model can be swapped or unloaded between the status check and this call. Those two
        // codes are turned into the same error the check gives, while other engine errors pass to
        // the caller unchanged.
        if (error.code() != WRONG_MODEL_CODE && error.code() != NOT_LOADED_CODE)
            throw;
        swapped = true;
    }
    if (swapped)
        throw gateway::localNoLongerResidentError(model);

    // 6.-7. The calls, natively or from the protocol text.
    const Json& choices = listAt(answer, "choices");
    // When there are no choices, the empty list stands in for the message, so the reads below have
    // a value to look in.
    const Json& message = choices.empty() ? choices : objectAt(choices[0], "message");
    const std::string text = textOr(message, "content");
    const Json& toolCalls = listAt(message, "tool_calls");
    const bool hasNative = !toolCalls.empty();
    gateway::ToolTurnResult turn;
    turn.calls = nativeCalls(toolCalls, names, now());
    // Native calls come first. The protocol is tried for native models too, because a model may
    // write its calls as text. In a guarded turn the text is kept as the answer even if it looks
    // like calls.
    if (turn.calls.empty() && !guarded && !text.empty())
        turn.calls = parseProtocolCalls(text, names, now());
    // Text beside calls is not the turn's answer. It stays only in the raw turn below.
    if (turn.calls.empty() && !text.empty())
        turn.text = text;
    Json raw = Json::object();
    raw["role"] = "assistant";
    raw["content"] = text.empty() ? Json() : Json(text);
    // The raw turn keeps the engine's whole list, including calls that were not offered, so it
    // records what the model really said.
    if (hasNative)
        raw["tool_calls"] = toolCalls;
    turn.rawAssistantTurn = std::move(raw);
    if (const Json& usage = objectAt(answer, "usage"); usage.is_object()) {
        turn.usage = gateway::usageOf(gateway::numberField(usage, "prompt_tokens"),
                                      gateway::numberField(usage, "completion_tokens"),
                                      gateway::numberField(usage, "total_tokens"));
    }
    co_return turn;
}

Json LocalToolAdapter::userMessage(const std::string& prompt) const
{
    return chatMessage("user", prompt);
}

Json LocalToolAdapter::toolResultMessage(const std::string& callId, const std::string& resultText,
                                         const std::string& toolName) const
{
    std::string result = resultText;
    const int64_t length = js::jsLength(resultText);
    // Length is counted in UTF-16 units, as jsSlice cuts them. A result of 5,000 keeps the first
    // 3,200 and the note reports 1,800 cut, the note itself coming on top of the limit.
    if (length > LOCAL_TOOL_RESULT_CHARS) {
        result = js::jsSlice(resultText, 0, LOCAL_TOOL_RESULT_CHARS) + "\n\xE2\x80\xA6[truncated " +
                 std::to_string(length - LOCAL_TOOL_RESULT_CHARS) + " chars for the local context window]";
    }
    // A model taught the protocol made its call in plain text, with no tool_calls entry for a
    // "tool" message to answer. Its result therefore goes back as user text that names the tool.
    if (callId.starts_with("local-json-"))
        return chatMessage("user", "[Tool result for " + toolName + "]:\n" + result);
    Json message = Json::object();
    message["role"] = "tool";
    message["tool_call_id"] = callId;
    message["content"] = std::move(result);
    return message;
}

} // namespace zornes::local_models
