// Local dispatch over the page's engine.
#include "core/local_models/local_model_dispatch.hpp"

#include "core/foundation/logger.hpp"
#include "core/gateway/cancellable.hpp"
#include "core/gateway/generate/local_not_ready.hpp"
#include "core/gateway/tools/provider_http.hpp"
#include "core/local_models/local_cache_journal.hpp"
#include "core/local_models/local_engine_client.hpp"

#include <algorithm>

namespace zornes::local_models {

namespace {

// Puts a check of the resident model in front of each local generation. prepare and
// generateWithLocalModel both run ensureResident, which reads the page's status, may swap the
// model in, and either returns or throws an error saying what is missing. Generation then goes
// through the engine client, which checks nothing here about residency, so a model lost in between
// comes back as an error code and is turned into the same kind of error. The downloaded flag found
// by the check is carried along to word those errors.
constexpr std::string_view LOCAL_MODEL_DISPATCH_LOG = "[localModelDispatch]";

} // namespace

LocalModelDispatch::LocalModelDispatch(LocalEngineClient& engine, KeyValueStore* kv, const Sources* sources)
    : m_engine(engine), m_kv(kv), m_adapter(engine, sources)
{
}

boost::asio::awaitable<std::optional<EngineStatus>> LocalModelDispatch::readStatus(CancelSignal signal)
{
    std::optional<EngineStatus> status;
    // A CoreError becomes an empty result, which ensureResident treats like having no page; other
    // exceptions pass through.
    try {
        auto asking = m_engine.status(std::move(signal));
        status = co_await std::move(asking);
    } catch (const CoreError& error) {
        log::warn(LOCAL_MODEL_DISPATCH_LOG, "the engine's status could not be read: {}", error.what());
    }
    co_return status;
}

boost::asio::awaitable<bool> LocalModelDispatch::ensureResident(const gateway::ModelInfo& model, bool allowSwap,
                                                                CancelSignal signal)
{
    gateway::throwIfCancelled(signal);
    // No page: nothing is loaded, and the journal says whether it is downloaded.
    if (!m_engine.attached())
        throw gateway::localNotLoadedError(model, journalSaysCached(m_kv, model.id));
    auto reading = readStatus(signal);
    const std::optional<EngineStatus> status = co_await std::move(reading);
    if (!status)
        throw gateway::localNotLoadedError(model, journalSaysCached(m_kv, model.id));
    std::optional<std::string> resident = status->residentModelId;
    // The resident model needs no cache check, so the common case costs a single request to the
    // page.
    if (resident == model.id)
        co_return true;

    // Asked even when no swap is allowed, because the errors below need to know whether the model
    // is downloaded.
    auto checking = m_engine.isModelCached(model.id, signal);
    const bool cached = co_await std::move(checking);
    if (allowSwap && cached && !(signal && signal->cancelled())) {
        // The status is read again after the catch, where co_await is allowed. A failed swap may
        // have left the old model, another one or none, so the earlier status no longer holds; if
        // the second reading fails too, nothing counts as resident.
        bool swapFailed = false;
        try {
            auto swapping = m_engine.requestModel(model.id, INTERACTIVE_PRIORITY, signal);
            resident = co_await std::move(swapping);
        } catch (const CoreError& error) {
            log::warn(LOCAL_MODEL_DISPATCH_LOG, "auto-swap failed: {}", error.what());
            swapFailed = true;
        }
        if (swapFailed) {
            auto rereading = readStatus(signal);
            const std::optional<EngineStatus> after = co_await std::move(rereading);
            resident = after ? after->residentModelId : std::nullopt;
        }
    }
    // A cancellation during the check or the swap must end as cancelled, not as a model that is
    // not ready.
    gateway::throwIfCancelled(signal);
    // Reached with a match only after a swap, which requires cached, so the result is true here.
    if (resident == model.id)
        co_return cached;
    if (!resident)
        throw gateway::localNotLoadedError(model, cached);
    throw gateway::localWrongModelError(model, cached);
}

boost::asio::awaitable<void> LocalModelDispatch::prepare(const gateway::ModelInfo& model, bool allowSwap,
                                                         CancelSignal signal)
{
    auto ensuring = ensureResident(model, allowSwap, signal);
    auto guarded = gateway::cancellable(signal, std::move(ensuring));
    co_await std::move(guarded);
}

// The model is held by reference and used again after the waits, so the caller must keep it alive
// until the coroutine ends.
boost::asio::awaitable<std::string> LocalModelDispatch::generateWithLocalModel(const gateway::ModelInfo& model,
                                                                               std::string prompt,
                                                                               gateway::LocalCallOptions options)
{
    const CancelSignal signal = options.signal;
    auto ensuring = ensureResident(model, options.allowSwap, signal);
    auto guardedEnsure = gateway::cancellable(signal, std::move(ensuring));
    const bool cached = co_await std::move(guardedEnsure);

    TextRequest request;
    request.modelId = model.id;
    const std::string instruction = options.systemInstruction.value_or("");
    // An instruction "Be brief." and a prompt "Hi" become one text with an empty line between
    // them; an empty instruction adds no blank lines.
    request.prompt = instruction.empty() ? std::move(prompt) : instruction + "\n\n" + prompt;
    // The caller can lower the cap but not raise it: 500 stays 500, while 4'000 and an unset value
    // both give 2'048.
    request.maxTokens = std::min(options.maxOutputTokens.value_or(LOCAL_MAX_OUTPUT_TOKENS), LOCAL_MAX_OUTPUT_TOKENS);
    request.temperature = options.temperature.value_or(LOCAL_DEFAULT_TEMPERATURE);
    request.sessionId = options.sessionId;
    request.onToken = std::move(options.onStream);
    request.onReset = std::move(options.onStreamReset);
    request.signal = signal;

    std::string text;
    // Holds the code of a lost model and stays empty after success; other engine errors are
    // rethrown unchanged.
    std::string lost;
    try {
        auto generating = m_engine.generateText(std::move(request));
        auto guarded = gateway::cancellable(signal, std::move(generating));
        text = co_await std::move(guarded);
    } catch (const CoreError& error) {
        // Another surface swapped or unloaded the engine between the check and the generation.
        if (error.code() != WRONG_MODEL_CODE && error.code() != NOT_LOADED_CODE)
            throw;
        lost = error.code();
    }
    if (lost == WRONG_MODEL_CODE)
        throw gateway::localWrongModelError(model, cached);
    if (!lost.empty())
        throw gateway::localNotLoadedError(model, cached);
    co_return text;
}

} // namespace zornes::local_models
