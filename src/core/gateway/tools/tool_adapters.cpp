/*
 * Turns a provider-neutral tool turn into a request of one of three wire families, and the reply
 * back into text, tool calls and usage. `adapterFor` asks `wireFamilyFor` for the model's family
 * and builds one adapter class that holds it; each method then switches on that family. `sendTurn`
 * does the network call and tells a refusal of tools apart from other provider errors.
 * `userMessage` and `toolResultMessage` send nothing: they shape the history entries that the tool
 * loop appends between turns.
 */
#include "core/gateway/tools/tool_adapters.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/gateway/wire/anthropic_format.hpp"
#include "core/gateway/wire/gemini_format.hpp"
#include "core/gateway/wire/openai_format.hpp"

namespace zornes::gateway {

namespace {

/// What each family says when a model does not take tools.
const js::JsRegex& refusalPattern(WireFamily family)
{
    // Each pattern is a function-local static, compiled on the first call and then reused. They
    // are matched against the error body without regard to case, so "Tools are not allowed" and
    // "tools are not allowed" both count for the OpenAI-style family.
    static const js::JsRegex gemini =
        js::JsRegex::compile("(does not support|do not support|not support).*(tools?|function|functionDeclarations)|"
                             "unknown.*functionDeclarations|invalid.*(tools?|functionDeclarations)",
                             "i")
            .value();
    static const js::JsRegex openAi =
        js::JsRegex::compile("(does not support|do not support|not support).*(tools?|function)|unknown.*(tools?|"
                             "tool_choice)|tools?.*not.*allowed|invalid.*(tools?|tool_choice)",
                             "i")
            .value();
    static const js::JsRegex anthropic =
        js::JsRegex::compile("(does not support|do not support|not support).*tools?|tools?.*not.*allowed|invalid.*tools?",
                             "i")
            .value();
    switch (family) {
    case WireFamily::Gemini: return gemini;
    case WireFamily::OpenAi: return openAi;
    case WireFamily::Anthropic: return anthropic;
    }
    return openAi;
}

/// The body of a failed request's "[label] 400 Status text: body" message, when it is a 400.
std::optional<std::string> badRequestBody(const std::string& label, const std::string& message)
{
    const std::string prefix = "[" + label + "] 400 ";
    // The label must match exactly and the status must be 400, or the error is not considered a
    // refusal. For "[x] 400 Bad Request: no" the prefix is 8 characters long, the search from
    // there finds ": " at 19, and the body is "no".
    if (message.rfind(prefix, 0) != 0)
        return std::nullopt;
    auto colon = message.find(": ", prefix.size());
    if (colon == std::string::npos)
        return std::nullopt;
    return message.substr(colon + 2);
}

class WireToolAdapter : public ToolAdapter {
public:
    WireToolAdapter(WireFamily family, ProviderHttp& http) : m_family(family), m_http(http) {}

    std::string_view name() const override
    {
        switch (m_family) {
        case WireFamily::Gemini: return "google";
        case WireFamily::OpenAi: return "openai";
        case WireFamily::Anthropic: return "anthropic";
        }
        return "openai";
    }

    // Sends one turn without streaming. The history goes in as ready-made wire messages and the
    // prompt, if there is one, as a chat message after it. Throws `ToolsUnsupportedError` when the
    // provider refuses tools; other errors pass through unchanged.
    boost::asio::awaitable<ToolTurnResult> sendTurn(const ToolTurnRequest& request, const ProviderTransport& transport,
                                                    const ModelInfo&) override
    {
        WireRequest wire;
        for (const auto& message : request.history)
            wire.history.push_back(message);
        // The loop clears the prompt once it has moved into the history, so later turns send the
        // history alone.
        if (!request.prompt.empty())
            wire.messages.push_back(ChatMessage{MessageRole::User, request.prompt});
        wire.systemInstruction = request.systemInstruction;
        wire.tools = request.tools;
        wire.temperature = request.temperature;
        wire.maxOutputTokens = request.maxOutputTokens;
        CallContext context = m_http.context(request.signal);
        std::optional<std::string> refusedBody;
        WireReply reply;
        try {
            reply = co_await gateway::sendTurn(m_family, m_http.client, transport, wire, {}, context);
        } catch (const ProviderError& error) {
            auto body = badRequestBody(transport.label, error.what());
            // Both tests must hold: a 400 with a body, and wording that speaks of tools.
            // Rethrowing the rest keeps a bad key or a rate limit from being taken for a refusal
            // and answered by a call without tools.
            if (!body || !refusalPattern(m_family).test(*body))
                throw;
            refusedBody = body;
        }
        if (refusedBody)
            throw ToolsUnsupportedError(transport.label, transport.remoteModelId,
                                        "[" + transport.label + "] 400: " + *refusedBody);
        ToolTurnResult turn;
        // An empty text leaves `turn.text` unset, so a turn made only of calls has no text rather
        // than an empty one.
        if (!reply.text.empty())
            turn.text = reply.text;
        turn.calls = std::move(reply.toolCalls);
        turn.rawAssistantTurn = std::move(reply.rawAssistantTurn);
        turn.usage = reply.usage;
        co_return turn;
    }

    Json userMessage(const std::string& prompt) const override
    {
        // The family's own body builder knows its user turn.
        WireRequest wire;
        // The body is built only to take its last message. The prompt must not be empty: the
        // Anthropic builder skips empty texts, which would leave no last message to take.
        // `runToolLoop` checks this before it calls.
        wire.messages.push_back(ChatMessage{MessageRole::User, prompt});
        ProviderTransport none;
        switch (m_family) {
        case WireFamily::Gemini: return buildGeminiBody(none, wire)["contents"].back();
        case WireFamily::OpenAi: return buildOpenAiBody(none, wire)["messages"].back();
        case WireFamily::Anthropic: return buildAnthropicBody(none, wire)["messages"].back();
        }
        return nullptr;
    }

    Json toolResultMessage(const std::string& callId, const std::string& resultText,
                           const std::string& toolName) const override
    {
        // Gemini's result is matched by the tool's name, the other two by the call's id, so
        // callers must pass both.
        switch (m_family) {
        case WireFamily::Gemini: return geminiToolResultMessage(toolName, resultText);
        case WireFamily::OpenAi: return openAiToolResultMessage(callId, resultText);
        case WireFamily::Anthropic: return anthropicToolResultMessage(callId, resultText);
        }
        return nullptr;
    }

private:
    WireFamily m_family;
    // Held by reference: the `ProviderHttp` must outlive the adapter and its running turns.
    ProviderHttp& m_http;
};

} // namespace

std::optional<WireFamily> wireFamilyFor(const ModelInfo& model)
{
    const std::string& p = model.provider;
    if (p == provider::GOOGLE)
        return WireFamily::Gemini;
    if (p == provider::OPENAI || p == provider::OPENROUTER || p == provider::OPENAI_COMPATIBLE ||
        p == provider::KESTRIVEL)
        return WireFamily::OpenAi;
    if (p == provider::ANTHROPIC)
        return WireFamily::Anthropic;
    // This provider serves both formats. Only a wire format of exactly "anthropic" picks
    // Anthropic; an absent one or another value means OpenAI-style.
    if (p == provider::OPENCODE_GO)
        return model.wireFormat == std::optional<std::string>("anthropic") ? WireFamily::Anthropic : WireFamily::OpenAi;
    return std::nullopt;
}

std::unique_ptr<ToolAdapter> adapterFor(const ModelInfo& model, ProviderHttp& http)
{
    auto family = wireFamilyFor(model);
    if (!family)
        throw CoreError("no_tool_adapter", "[adapterFor] No tool adapter for provider " + model.provider);
    return std::make_unique<WireToolAdapter>(*family, http);
}

} // namespace zornes::gateway
