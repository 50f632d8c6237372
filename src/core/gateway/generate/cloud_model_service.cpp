// The generate entry point over the hosted providers.
#include "core/gateway/generate/cloud_model_service.hpp"
#include "core/gateway/generate/local_not_ready.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/gateway/pacing/error_classification.hpp"
#include "core/gateway/registry/kestrivel_modes.hpp"
#include "core/gateway/tools/tool_adapters.hpp"
#include "core/gateway/tools/tool_loop.hpp"
#include "core/gateway/wire/provider_call.hpp"

#include <exception>

namespace zornes::gateway {
// Takes one model call from prompt to answer and puts its cost on the caller's scope. Control
// enters at generate, which resolves the model, waits for a pacing slot, checks the caps and
// passes on to call; that picks the in-page, runtime or hosted path, and on it a plain request or
// the tool loop. Without tools generate charges once at the end; with tools the loop's turn
// callbacks check and charge. The inner coroutines hold references to the model, prompt and
// options in their caller's frame, so each must be awaited before that frame ends.
std::string runtimeNotRunningMessage(std::string_view origin)
{
    return "Kestrivel Runtime is not running. Start the runtime or use Auto Detect in Settings. Last checked " +
           std::string(origin) + ".";
}

// An unknown id is not an error here: it falls through to the mode's model, so the answer can come
// from a different model than the one asked for, and callers must read modelId in the result.
ModelInfo CloudModelService::resolveModel(const GenerateOptions& options)
{
    if (options.modelId) {
        if (auto found = m_deps.registry.getModelById(*options.modelId))
            return *found;
    }
    return m_deps.registry.getModelForMode(options.mode.value_or(AppMode::CODE_GEN));
}

// The prompt and options are taken by value so that this coroutine's frame owns them across every
// suspension; the coroutines below only borrow them.
boost::asio::awaitable<GenerateResult> CloudModelService::generate(std::string prompt, GenerateOptions options)
{
    // Resolution reads the registry, so this wait has to come first.
    co_await m_deps.registry.ready();
    const ModelInfo model = resolveModel(options);
    const CancelSignal signal = options.signal;
    // In-page models take no pacing slot. For the others one slot is acquired here per generate
    // call, not per turn of a tool loop.
    if (model.provider != "webllm") {
        auto acquiring = m_deps.limiter.acquire(model.provider, signal);
        co_await std::move(acquiring);
    }
    // The signal may have been cancelled during the waits above, and in-page models skipped the
    // limiter that was given it, so this check stops both before any cap check or request.
    throwIfCancelled(signal);
    // The first provider call is checked here, before the transport; a tool
    // loop checks each later call itself.
    checkCaps(model, prompt, options);

    GenerateResult result;
    std::exception_ptr failure;
    try {
        auto calling = call(model, prompt, options);
        result = co_await std::move(calling);
    } catch (...) {
        // Holding the exception itself lets it be classified and then rethrown with its original
        // type, which callers catch by class.
        failure = std::current_exception();
    }
    // A rate-limit failure slows later calls to this provider but is still rethrown, as nothing is
    // retried here. Leaving this way also skips the charge below.
    if (failure) {
        if (classifyProviderError(failure).errorClass == ErrorClass::RateLimit)
            m_deps.limiter.notifyRateLimited(model.provider);
        std::rethrow_exception(failure);
    }
    // A tool loop charged each of its calls as it went.
    if (options.tools.empty())
        charge(result.modelId, result.usage, prompt, result.content, options);
    co_return result;
}

void CloudModelService::checkCaps(const ModelInfo& model, const std::string& input, const GenerateOptions& options)
{
    // An absent output limit stays absent in the estimate; the model's own maximum is not filled
    // in here.
    CallEstimate estimate;
    estimate.modelId = model.id;
    estimate.prompt = input;
    estimate.systemInstruction = options.systemInstruction.value_or("");
    estimate.maxOutputTokens = options.maxOutputTokens;
    m_deps.budget.preCallCheck(options.costScope, estimate);
}

void CloudModelService::charge(const std::string& modelId, const std::optional<TokenUsage>& usage,
                               const std::string& input, const std::string& content, const GenerateOptions& options)
{
    const std::string instruction = options.systemInstruction.value_or("");
    CallCharge charge;
    charge.modelId = modelId;
    charge.usage = usage;
    charge.prompt = input;
    charge.systemInstruction = instruction;
    charge.content = content;
    // The budget is charged before the ledger is written, so if accrue throws, no ledger record is
    // made.
    m_deps.budget.accrue(options.costScope, charge);

    // The two targets are independent: a scope with a budget but no run id is charged without
    // being recorded.
    if (!options.costScope.ledgerRunId.empty()) {
        CostRecord record;
        record.modelId = modelId;
        record.usage = usage;
        // The system instruction counts as input: a prompt of length 100 with an instruction of 20
        // is recorded as 120.
        record.promptChars = js::jsLength(input) + js::jsLength(instruction);
        record.contentChars = js::jsLength(content);
        m_deps.ledger.record(options.costScope.ledgerRunId, record);
    }
}

boost::asio::awaitable<GenerateResult> CloudModelService::call(const ModelInfo& model, const std::string& prompt,
                                                               const GenerateOptions& options)
{
    const ProviderEndpoints endpoints = m_deps.endpoints ? m_deps.endpoints() : ProviderEndpoints{};
    const bool runtimeMode = model.provider == provider::KESTRIVEL;
    // Checked ahead of both runtime paths, with and without tools, because each dereferences the
    // runtime pointer.
    if (runtimeMode && !m_deps.runtime)
        throw ProviderError(runtimeNotRunningMessage(endpoints.kestrivelRuntime));
    // In-page models leave before transport resolution, since localCall builds its own transport.
    if (model.provider == provider::WEBLLM) {
        auto calling = localCall(model, prompt, options);
        co_return co_await std::move(calling);
    }
    if (runtimeMode && options.tools.empty()) {
        auto calling = runtimePlain(model, prompt, options);
        co_return co_await std::move(calling);
    }

    // For a runtime mode only the transport is filled in; the family stays as ResolvedTransport
    // initialises it, and the fallback's plain call uses that value.
    ResolvedTransport resolved;
    if (runtimeMode)
        resolved.transport = m_deps.runtime->toolTransport(
            resolveRequestedKestrivelId(model.id, options.modelId.value_or(model.id)));
    else
        resolved = resolveTransport(m_deps.registry, model, endpoints);
    if (options.tools.empty()) {
        auto calling = plain(model, resolved, prompt, options);
        co_return co_await std::move(calling);
    }

    if (!m_deps.tools)
        throw CoreError("no_tool_executor", "No tool executor is configured for tool calls.");
    auto adapter = adapterFor(model, m_deps.http);
    // Captures this frame's locals by reference, which holds because the frame stays suspended on
    // the loop below. The closure must also outlive the coroutine it starts, so it is moved into
    // the loop call.
    std::function<boost::asio::awaitable<GenerateResult>()> fallback =
        [this, &model, &resolved, &prompt, &options]() -> boost::asio::awaitable<GenerateResult> {
        GenerateOptions withoutTools = options;
        withoutTools.tools.clear();
        auto calling = plain(model, resolved, prompt, withoutTools);
        co_return co_await std::move(calling);
    };
    auto looping = toolLoop(model, *adapter, resolved.transport, prompt, options, std::move(fallback));
    co_return co_await std::move(looping);
}

// Shared by the hosted, runtime and in-page paths. Callers must have checked that a tool executor
// exists, because it is dereferenced here unconditionally.
boost::asio::awaitable<GenerateResult> CloudModelService::toolLoop(const ModelInfo& model, ToolAdapter& adapter,
                                                                   const ProviderTransport& transport,
                                                                   const std::string& prompt,
                                                                   const GenerateOptions& options,
                                                                   std::function<boost::asio::awaitable<GenerateResult>()> fallback)
{
    ToolLoopCall loop{.model = model,
                      .remoteModelId = transport.remoteModelId,
                      .prompt = prompt,
                      .options = options,
                      .adapter = adapter,
                      .transport = transport,
                      .executor = *m_deps.tools,
                      .plainCall = std::move(fallback),
                      .beforeTurn = [this, &model, &options](const std::string& input) { checkCaps(model, input, options); },
                      .afterTurn = [this, &model, &options](const TurnSpend& spend) {
                          charge(model.id, spend.usage, spend.input, spend.text, options);
                      }};
    auto looping = runToolLoop(std::move(loop));
    // A wait broken off by cancellation surfaces as CancelledError with the signal's reason
    // instead of a system_error.
    auto guarded = cancellable(options.signal, std::move(looping));
    GenerateResult result = co_await std::move(guarded);
    result.modelId = model.id;
    result.provider = model.provider;
    co_return result;
}

boost::asio::awaitable<GenerateResult> CloudModelService::localCall(const ModelInfo& model, const std::string& prompt,
                                                                    const GenerateOptions& options)
{
    if (!m_deps.local)
        throw localNotLoadedError(model, false);
    LocalModelPort& local = *m_deps.local;
    // A coroutine lambda keeps its captures in the closure, not in the coroutine frame, so this
    // named object must live until each call made through it has been awaited.
    auto plainLocal = [&local, &model, &prompt](const GenerateOptions& call) -> boost::asio::awaitable<GenerateResult> {
        LocalCallOptions localOptions;
        localOptions.systemInstruction = call.systemInstruction;
        localOptions.temperature = call.temperature;
        localOptions.maxOutputTokens = call.maxOutputTokens;
        localOptions.signal = call.signal;
        localOptions.allowSwap = call.allowLocalSwap;
        localOptions.onStream = call.onToken;
        localOptions.onStreamReset = call.onTokenReset;
        auto generating = local.generate(model, prompt, std::move(localOptions));
        auto guarded = cancellable(call.signal, std::move(generating));
        GenerateResult result;
        // The local port yields only text, so usage stays absent and the charge has just the
        // prompt, instruction and content to go by.
        result.content = co_await std::move(guarded);
        result.modelId = model.id;
        result.provider = model.provider;
        co_return result;
    };
    if (options.tools.empty()) {
        auto calling = plainLocal(options);
        co_return co_await std::move(calling);
    }

    if (!m_deps.tools)
        throw CoreError("no_tool_executor", "No tool executor is configured for tool calls.");
    // The loop's turns check residency; the model is made resident once, before the first.
    auto preparing = local.prepare(model, options.allowLocalSwap, options.signal);
    auto guardedPrepare = cancellable(options.signal, std::move(preparing));
    co_await std::move(guardedPrepare);
    // A copy, so the default round limit does not touch the caller's options: an explicit 5 stays
    // 5, while an absent value becomes 3.
    GenerateOptions loopOptions = options;
    if (!loopOptions.maxToolRounds)
        loopOptions.maxToolRounds = LOCAL_MAX_TOOL_ROUNDS;
    ProviderTransport transport;
    transport.label = "WebLLM (local)";
    transport.baseUrl = "local://webllm";
    transport.remoteModelId = model.id;
    std::function<boost::asio::awaitable<GenerateResult>()> fallback =
        [&plainLocal, &options]() -> boost::asio::awaitable<GenerateResult> {
        GenerateOptions withoutTools = options;
        withoutTools.tools.clear();
        auto calling = plainLocal(withoutTools);
        co_return co_await std::move(calling);
    };
    auto looping = toolLoop(model, local.toolAdapter(), transport, prompt, loopOptions, std::move(fallback));
    co_return co_await std::move(looping);
}

boost::asio::awaitable<GenerateResult> CloudModelService::runtimePlain(const ModelInfo& model,
                                                                       const std::string& prompt,
                                                                       const GenerateOptions& options)
{
    const std::string requested = resolveRequestedKestrivelId(model.id, options.modelId.value_or(model.id));
    auto calling = m_deps.runtime->call(requested, prompt, options);
    auto guarded = cancellable(options.signal, std::move(calling));
    RuntimeAnswer answer = co_await std::move(guarded);
    GenerateResult result;
    result.content = std::move(answer.text);
    result.modelId = model.id;
    result.provider = model.provider;
    result.usage = answer.usage;
    result.artifacts = std::move(answer.files);
    // Reports a concrete model only when the runtime named one: an empty id, the requested id
    // itself or another "kestrivel/" id leaves the field unset, while "vendor/model-a" would be
    // kept.
    if (!answer.modelId.empty() && answer.modelId != requested && !answer.modelId.starts_with("kestrivel/"))
        result.resolvedModelId = answer.modelId;
    result.kestrivel = std::move(answer.kestrivel);
    co_return result;
}

boost::asio::awaitable<GenerateResult> CloudModelService::plain(const ModelInfo& model,
                                                                const ResolvedTransport& resolved,
                                                                const std::string& prompt,
                                                                const GenerateOptions& options)
{
    PlainCallOptions plainOptions;
    plainOptions.prompt = prompt;
    plainOptions.systemInstruction = options.systemInstruction;
    plainOptions.temperature = options.temperature;
    plainOptions.maxOutputTokens = options.maxOutputTokens;
    // Passed beside the caller's own limit rather than merged with it, so plainCall receives both
    // values.
    plainOptions.modelMaxOutput = model.maxOutputTokens;
    plainOptions.onToken = options.onToken;
    const CallContext context = m_deps.http.context(options.signal);
    auto calling = plainCall(resolved.family, m_deps.http.client, resolved.transport, plainOptions, context);
    auto guarded = cancellable(options.signal, std::move(calling));
    PlainCallResult answer = co_await std::move(guarded);
    GenerateResult result;
    result.content = std::move(answer.text);
    result.modelId = model.id;
    result.provider = model.provider;
    result.usage = answer.usage;
    result.finishReason = std::move(answer.finishReason);
    co_return result;
}

} // namespace zornes::gateway
