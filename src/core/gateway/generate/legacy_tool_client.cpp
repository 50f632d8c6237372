/*
 * Sends prompts to Gemini with a key and model looked up afresh for each request, either as one
 * plain call or as a loop of tool rounds. Both entry points build the transport first, so a
 * missing key fails before anything is sent, and both read the finished reply of sendTurn. In the
 * tool loop the request's history carries the conversation: a round appends the model's raw turn
 * and then one turn with the tool responses, while answerCall adds produced files to the same
 * result. Tool failures become data for the model; errors of the call itself are logged and
 * rethrown.
 */
#include "core/gateway/generate/legacy_tool_client.hpp"

#include "core/foundation/logger.hpp"
#include "core/gateway/tools/tool_loop.hpp"
#include "core/gateway/wire/gemini_format.hpp"
#include "core/gateway/wire/provider_call.hpp"

namespace zornes::gateway {

namespace {

namespace asio = boost::asio;

constexpr std::string_view LEGACY_TOOL_CLIENT_LOG = "[GeminiService]";
constexpr std::string_view TOOLS_SENTENCE =
    "You have access to tools to process files, generate documents, and execute code. If the user asks for a file "
    "operation and a file is provided, use the tools. Always return a summary of what you did.";
constexpr std::string_view ARTIFACT_INSTRUCTION =
    "You are an expert software architect and developer. Provide high-quality, professional-grade code or content. "
    "Return ONLY the content itself. No markdown code fences (like ```html or ```ts) unless specifically requested.";
constexpr std::string_view EMPTY_ARTIFACT_MESSAGE =
    "Model returned empty response. This may be due to safety filters or model availability.";

// Text made only of these blanks gives an empty string, which the callers treat as not set. For "
// ab \n" the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
std::string trimmedText(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

Json text(std::string_view description)
{
    return Json{{"type", "string"}, {"description", description}};
}

// One schema serves all section kinds, so only `type` is required and fields that suit a single
// kind, such as `rows` or `language`, stay optional.
Json sectionSchema()
{
    return Json{{"type", "object"},
                {"properties",
                 {{"type", {{"type", "string"},
                            {"enum", {"heading", "paragraph", "list", "table", "code", "divider", "image"}}}},
                  {"level", {{"type", "number"}}},
                  {"content", {{"type", "string"}}},
                  {"items", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                  {"headers", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                  {"rows", {{"type", "array"}, {"items", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
                  {"language", {{"type", "string"}}}}},
                {"required", {"type"}}};
}

// The names come back in the model's calls and go unchanged to the tool executor, so they must be
// names it knows. `fileName` is a contract too: answerCall replaces that argument with the
// attached file before the tool runs.
std::vector<ToolDeclaration> buildTools()
{
    return {
        {"image_convert", "Convert an image to a different format (png, jpeg, webp)",
         Json{{"type", "object"},
              {"properties",
               {{"fileName", text("Name of an attached file to convert")},
                {"targetFormat", {{"type", "string"}, {"enum", {"png", "jpeg", "webp"}}}},
                {"quality", {{"type", "number"}, {"description", "Conversion quality (0.0 to 1.0)"}}}}},
              {"required", {"fileName", "targetFormat"}}}},
        {"image_resize", "Resize an image to specified width and optional height",
         Json{{"type", "object"},
              {"properties",
               {{"fileName", text("Name of an attached file to resize")},
                {"width", {{"type", "number"}}},
                {"height", {{"type", "number"}}},
                {"maintainAspectRatio", {{"type", "boolean"}}}}},
              {"required", {"fileName", "width"}}}},
        {"document_generate", "Generate a PDF or Markdown document from sections",
         Json{{"type", "object"},
              {"properties",
               {{"format", {{"type", "string"}, {"enum", {"pdf", "markdown"}}}},
                {"title", {{"type", "string"}}},
                {"sections", {{"type", "array"}, {"items", sectionSchema()}}},
                {"filename", {{"type", "string"}}}}},
              {"required", {"format", "sections"}}}},
        {"code_execute_python", "Execute Python code (pandas, numpy, matplotlib supported)",
         Json{{"type", "object"},
              {"properties", {{"code", {{"type", "string"}}}, {"variables", {{"type", "object"}}}}},
              {"required", {"code"}}}},
    };
}

// The match is exact, and among files of the same name the first one wins. The pointer refers into
// `files`, so it holds only while that vector is alive and unchanged.
const LegacyFile* attachedFile(const std::vector<LegacyFile>& files, const std::string& name)
{
    for (const auto& file : files)
        if (file.name == name)
            return &file;
    return nullptr;
}

/// The function response of one call: "Success" with the tool's details, or the tool's error.
Json successResponse(const ToolOutput& output)
{
    // Metadata of a binary output goes before the plain value. When neither is there, the details
    // read "Operation completed", so the model does not get a null.
    Json details = nullptr;
    if (output.binary && !output.binary->metadata.is_null())
        details = output.binary->metadata;
    else if (!output.value.is_null())
        details = output.value;
    return Json{{"result", "Success"}, {"details", details.is_null() ? Json("Operation completed") : details}};
}

} // namespace

// A failing tool gives an error response instead of throwing, so the model can react and the chat
// goes on. The reference parameters belong to the frame of executeWithTools, which awaits this
// coroutine to its end, so they stay valid while it is suspended.
asio::awaitable<Json> LegacyToolClient::answerCall(const ToolCall& call, const std::vector<LegacyFile>& files,
                                                   CancelSignal signal, const StoreFile& store, GenerateResult& result)
{
    try {
        // Arguments that are not an object count as none. The copy is needed because the call is
        // const and the file argument is rewritten below.
        Json args = call.args.is_object() ? call.args : Json::object();
        if (args.contains("fileName")) {
            const std::string name = args["fileName"].is_string() ? args["fileName"].get<std::string>() : "";
            const LegacyFile* file = attachedFile(files, name);
            if (!file)
                throw CoreError("tool_failed", "No attached file named " + name);
            args.erase("fileName");
            // The tool gets `input` in place of `fileName`. The bytes are copied out of `files`,
            // so a later call can use the same attachment again.
            args["input"] = Json{{"name", file->name}, {"data", Json::binary(file->data)}, {"mimeType", file->mimeType}};
        }
        if (!m_deps.tools)
            throw CoreError("tool_failed", "");
        ToolTask task{call.name, std::move(args), signal};
        auto running = m_deps.tools->executeTask(std::move(task));
        ToolOutput output = co_await std::move(running);
        // Built first, so that it reads the output before takeGeneratedFiles works on it.
        Json response = successResponse(output);
        for (auto& file : takeGeneratedFiles(output, call.name)) {
            if (!store) {
                result.artifacts.push_back(std::move(file));
                continue;
            }
            auto handing = handOverFile(std::move(file), store, signal);
            // An entry is added even when nothing was stored; its address is then empty. Awaiting
            // each file before the next keeps the entries in the tool's order.
            result.storedFiles.push_back(co_await std::move(handing));
        }
        co_return response;
    } catch (const CancelledError&) {
        // Listed ahead of the general handler so that cancellation ends the run instead of being
        // answered to the model as a tool error.
        throw;
    } catch (const std::exception& e) {
        co_return Json{{"error", e.what()[0] ? std::string(e.what()) : std::string("Tool execution failed")}};
    }
}

LegacyToolClient::LegacyToolClient(LegacyToolClientDeps deps) : m_deps(std::move(deps)) {}

const std::vector<ToolDeclaration>& LegacyToolClient::getTools()
{
    static const std::vector<ToolDeclaration> tools = buildTools();
    return tools;
}

// No store, no entry and a blank entry all lead to the default, so the id is never empty.
std::string LegacyToolClient::model() const
{
    auto stored = m_deps.kv ? m_deps.kv->get(std::string(LEGACY_MODEL_SETTING)) : std::nullopt;
    std::string id = stored ? trimmedText(*stored) : std::string();
    return id.empty() ? std::string(LEGACY_DEFAULT_MODEL) : id;
}

// A blank id removes the entry instead of storing an empty one, which leaves the choice to
// model(). A missing store and a false from either store call both throw, so a normal return means
// the change was accepted.
void LegacyToolClient::setModel(const std::string& modelId)
{
    if (!m_deps.kv)
        throw CoreError("storage_unavailable", "The fallback's model cannot be stored here.");
    const std::string id = trimmedText(modelId);
    const bool stored = id.empty() ? m_deps.kv->remove(std::string(LEGACY_MODEL_SETTING))
                                   : m_deps.kv->set(std::string(LEGACY_MODEL_SETTING), id);
    if (!stored)
        throw CoreError("storage_error", "The fallback's model could not be saved.");
}

// Uses the same test as transport(), so true means that the next call will not fail for want of a
// key, as long as the key is not changed in between.
bool LegacyToolClient::hasKey() const
{
    auto key = m_deps.registry.getApiKey(LEGACY_KEY_ID);
    return key && !trimmedText(*key).empty();
}

void LegacyToolClient::setKey(const std::string& key)
{
    m_deps.registry.setApiKey(LEGACY_KEY_ID, trimmedText(key));
}

// Key, bases and model are read here and copied into the transport, so a changed setting counts
// from the next request on, while a running tool loop keeps the values it started with.
ProviderTransport LegacyToolClient::transport() const
{
    auto key = m_deps.registry.getApiKey(LEGACY_KEY_ID);
    if (!key || trimmedText(*key).empty())
        throw ProviderError(missingKeyMessage("Google"));
    const ProviderEndpoints endpoints = m_deps.endpoints ? m_deps.endpoints() : ProviderEndpoints{};
    ProviderTransport transport;
    transport.label = "Google";
    transport.baseUrl = endpoints.google;
    transport.apiKey = trimmedText(*key);
    transport.remoteModelId = model();
    return transport;
}

asio::awaitable<std::string> LegacyToolClient::generateArtifact(std::string prompt, std::string context,
                                                               CancelSignal signal)
{
    try {
        const ProviderTransport transport = this->transport();
        WireRequest request;
        request.systemInstruction = std::string(ARTIFACT_INSTRUCTION);
        std::string text;
        // Blank context drops its heading as well. The trimming serves the test alone: the context
        // goes in with its own spacing.
        if (!trimmedText(context).empty())
            text = "CONTEXT/INSTRUCTIONS:\n" + context + "\n\n";
        text += "USER REQUEST:\n" + prompt;
        request.messages = {ChatMessage{MessageRole::User, std::move(text)}};
        // Named temporaries: g++ 12 destroys temporaries inside a co_await expression twice.
        const CallContext callContext = m_deps.http.context(signal);
        const std::function<void(std::string_view)> noText;
        auto sending = sendTurn(WireFamily::Gemini, m_deps.http.client, transport, request, noText, callContext);
        WireReply reply = co_await std::move(sending);
        // Whitespace alone counts as no answer, but a real answer is returned untrimmed, so the
        // indentation of generated code survives.
        if (trimmedText(reply.text).empty())
            throw ProviderError(std::string(EMPTY_ARTIFACT_MESSAGE));
        co_return std::move(reply.text);
    } catch (const std::exception& e) {
        log::error(LEGACY_TOOL_CLIENT_LOG, "Generation error: {}", e.what());
        throw;
    }
}

// The arguments are taken by value so that the coroutine owns them across its suspensions. The
// attached files are not part of the opening turn: their bytes reach only the tools, so the model
// must learn their names from the prompt or the system instruction.
asio::awaitable<GenerateResult> LegacyToolClient::executeWithTools(std::string prompt, std::string systemInstruction,
                                                                  std::vector<LegacyFile> files, CancelSignal signal,
                                                                  StoreFile store)
{
    try {
        const ProviderTransport transport = this->transport();
        WireRequest request;
        request.systemInstruction = systemInstruction + "\n\n" + std::string(TOOLS_SENTENCE);
        request.tools = getTools();
        WireRequest opening;
        opening.messages = {ChatMessage{MessageRole::User, prompt}};
        // The user's turn is rendered once into Gemini's wire form and kept as history. Later
        // rounds can then append raw turns behind it, and `request.messages` stays empty.
        request.history.push_back(buildGeminiBody(transport, opening)["contents"].back());

        GenerateResult result;
        result.modelId = transport.remoteModelId;
        result.provider = "google";
        for (int round = 0;; ++round) {
            // Named temporaries: g++ 12 destroys temporaries inside a co_await expression twice.
            const CallContext context = m_deps.http.context(signal);
            const std::function<void(std::string_view)> noText;
            auto sending = sendTurn(WireFamily::Gemini, m_deps.http.client, transport, request, noText, context);
            WireReply reply = co_await std::move(sending);
            // Overwritten in each round, so the last reply's text is what remains. If the limit
            // ends the chat, that is the text sent along with the unanswered calls, which may be
            // empty.
            result.content = reply.text;
            if (reply.toolCalls.empty())
                break;
            // Checked before the calls run: with a limit of 16, the sixteenth reply (round 15)
            // ends the chat if it still asks for tools, so the calls of at most 15 replies are
            // carried out.
            if (round + 1 >= LEGACY_MAX_TOOL_ROUNDS) {
                log::warn(LEGACY_TOOL_CLIENT_LOG, "executeWithTools stopped after {} rounds of function calls", LEGACY_MAX_TOOL_ROUNDS);
                break;
            }
            // The model's own turn goes back as it came and ahead of the responses, because Gemini
            // expects a function response to follow the turn that made the call.
            request.history.push_back(reply.rawAssistantTurn);
            Json parts = Json::array();
            // One call at a time: `parts` keeps the order of the calls, and `result` is not
            // changed by two calls at once. A failed tool still adds its part, so no call of the
            // round goes unanswered.
            for (const ToolCall& call : reply.toolCalls) {
                auto answering = answerCall(call, files, signal, store, result);
                Json response = co_await std::move(answering);
                parts.push_back(Json{{"functionResponse", {{"name", call.name}, {"response", response}}}});
            }
            request.history.push_back(Json{{"role", "function"}, {"parts", parts}});
        }
        co_return result;
    } catch (const std::exception& e) {
        log::error(LEGACY_TOOL_CLIENT_LOG, "executeWithTools error: {}", e.what());
        throw;
    }
}

} // namespace zornes::gateway
