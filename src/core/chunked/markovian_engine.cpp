/*
 * Drives a chain of model calls in which `state` is the only chunk output that the next chunk's
 * prompt receives. For each chunk the loop builds prompts, awaits the reply, tests the stop
 * conditions and has `compressCarryoverState` produce the next state. `chain` collects the records
 * and `bodies` the matching texts without states, in step with each other. Errors are held as
 * exception pointers so that the progress store is settled before a failure reaches the caller.
 * Once a chunk is stored, a failed later chunk yields a partial outcome instead of an exception.
 */
#include "core/chunked/markovian_engine.hpp"

#include "core/chunked/chunk_novelty.hpp"
#include "core/chunked/chunk_text.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/result.hpp"

#include <algorithm>

namespace zornes::chunked {

namespace {

/// A state block or compressor answer shorter than this is not a state.
constexpr int64_t MIN_STATE_LENGTH = 24;
// Bounds the goal text kept in the run record; the prompts get the whole goal.
constexpr int64_t PROMPT_RECORD_LIMIT = 2000;
constexpr int64_t REFLECTION_TOKENS = 1500;

bool isCancelled(const CancelSignal& signal)
{
    return signal && signal->cancelled();
}

// Rethrowing gives access to the exception behind the pointer; one not derived from
// `std::exception` has no text to offer.
std::string messageOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

/// The chunks' texts a blank line apart, with room for `spare` more characters.
std::string joinChunks(const std::vector<MarkovianChunk>& chunks, std::size_t spare = 0)
{
    std::size_t size = spare;
    for (const auto& chunk : chunks)
        size += chunk.content.size() + 2;
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0)
            text += "\n\n";
        text += chunks[i].content;
    }
    return text;
}

/// The non-empty texts a blank line apart.
std::string joinBodies(const std::vector<std::string>& bodies)
{
    std::string text;
    for (const auto& body : bodies) {
        if (body.empty())
            continue;
        if (!text.empty())
            text += "\n\n";
        text += body;
    }
    return text;
}

} // namespace

// A step that yields nothing usable falls through to the next, and a throwing compressor call is
// logged, not passed on. The reference parameters are used across a suspension, so the caller must
// keep the arguments alive until the result has been awaited.
boost::asio::awaitable<std::string> compressCarryoverState(const ChunkGenerate& generate, const std::string& raw,
                                                           const std::string& previousState, int64_t budget,
                                                           const std::optional<std::string>& modelId,
                                                           const CancelSignal& signal)
{
    // 1. The reply's own state block.
    if (auto block = extractStateBlock(raw); block && js::jsLength(*block) >= MIN_STATE_LENGTH)
        co_return cutToBudget(*block, budget);

    // 2. A compressor call.
    if (!isCancelled(signal)) {
        Prompts prompts = compressorPrompts(raw, previousState, budget);
        std::exception_ptr failure;
        std::string answer;
        try {
            // A named request: GCC 12 mishandles temporaries inside co_await operands.
            ChunkRequest request{prompts.user, prompts.system, modelId, signal, compressorTokenCeiling(budget),
                                 CallKind::Compressor};
            ChunkReply reply = co_await generate(std::move(request));
            answer = js::jsTrim(reply.content);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            log::warn(MARKOVIAN_LOG, "state compressor failed: {}", messageOf(failure));
        else if (js::jsLength(answer) >= MIN_STATE_LENGTH)
            co_return cutToBudget(answer, budget);
    }

    // 3. Conclusion-like lines; 4. the reply's tail.
    if (auto heuristic = heuristicState(raw, budget))
        co_return *heuristic;
    co_return tailState(raw, budget);
}

boost::asio::awaitable<MarkovianOutcome> runMarkovianEngine(ChunkGenerate generate, MarkovianOptions options,
                                                            MarkovianProgress& progress, Sources sources)
{
    // 1. Settings, id and the empty chain.
    const MarkovianConfig config = overlayConfig({}, options.config);
    const int64_t chunkSize = chunkSizeOf(config);
    const int64_t maxChunks = maxChunksOf(config);
    const int64_t budget = carryoverOf(config);
    const int64_t started = sources.nowMillis();
    // A negative clock reading becomes 0, since the cast to unsigned would turn it into a huge
    // number.
    const std::string runId = "markov-" + toBase36(static_cast<uint64_t>(std::max<int64_t>(0, started))) + "-" +
                              randomBase36(sources, 6);
    const std::string mode = modeName(options.mode);
    // For display and the record only: requests go on passing `options.modelId`, and a reply that
    // names its model replaces this text.
    std::string modelId = options.modelId.value_or("(routed)");
    const CancelSignal& signal = options.signal;

    std::vector<MarkovianChunk> chain;
    /// Each chunk's own text without its carried state.
    std::vector<std::string> bodies;
    std::string endNote;
    std::string state;
    int64_t liveSaved = 0;
    int64_t used = 0;
    bool completed = false;
    std::optional<std::string> recordedError;
    // Goes first, since it installs the state that this run's later progress calls update.
    progress.begin(runId, mode, modelId, maxChunks);

    // 2. The chain.
    std::exception_ptr escaped;
    try {
        for (int64_t k = 1; k <= maxChunks; ++k) {
            // The loop notices a cancel here, between chunks; a call in flight has the signal in
            // its request. `completed` stays false.
            if (isCancelled(signal)) {
                progress.log(runId, progress.getState().phase, "Aborted before chunk dispatch");
                break;
            }
            progress.startChunk(runId, k, estimateTokens(state));
            Prompts prompts = chunkPrompts(options.mode, k, options.goal, state, options.baseSystemInstruction);
            std::string raw;
            std::exception_ptr failure;
            try {
                ChunkRequest request{prompts.user, prompts.system, options.modelId, signal, chunkSize};
                ChunkReply reply = co_await generate(std::move(request));
                raw = std::move(reply.content);
                if (reply.modelId && !reply.modelId->empty())
                    modelId = *reply.modelId;
            } catch (...) {
                failure = std::current_exception();
            }
            // A failed first chunk leaves nothing to return, so it goes to the caller as an
            // exception; a later failure keeps the chunks already made and ends up in
            // `stopReason`.
            if (failure) {
                recordedError = messageOf(failure);
                progress.fail(runId, "Chunk " + std::to_string(k) + " failed: " + *recordedError);
                if (k == 1)
                    std::rethrow_exception(failure);
                break;
            }

            std::string content = cleanChunkText(raw);
            const int64_t tokens = estimateTokens(content);
            const bool final = hasFinalMarker(raw);
            // Thrown inside the outer `try`, so step 3 reports it to the progress store before the
            // caller sees it.
            if (k == 1 && content.empty()) {
                recordedError = "Chunk 1 returned no usable text (likely safety filter or empty completion).";
                throw CoreError("markovian_empty", *recordedError);
            }
            std::string body = chunkBodyText(raw);
            // Tested before any counting or storing, so the repeated chunk is left out of the
            // tokens, the record and the joined text. The chain still counts as complete.
            if (k > 1 && addsNothingNew(body, bodies)) {
                completed = true;
                endNote = "Chain ended after chunk " + std::to_string(k - 1) + ": chunk " + std::to_string(k) +
                          " repeated what the chain holds.";
                progress.log(runId, progress.getState().phase, endNote);
                break;
            }
            used += tokens;
            // A running estimate for the live view, based on the configured size and not on real
            // tokens. With the defaults, chunk 1 adds 8000 - 256 = 7744 and chunk 2 adds 16000 -
            // 256 = 15744; the record takes its figures from `chainSavings` instead.
            liveSaved += std::max<int64_t>(0, k * chunkSize - budget);
            progress.streamPreview(runId, content, used, liveSaved);
            // Announced only when another chunk may follow, though the state is made either way.
            if (!final && k < maxChunks)
                progress.enterCompressing(runId, k);

            // The final chunk's state too, so the reflection sees it.
            std::string next = co_await compressCarryoverState(generate, raw, state, budget, options.modelId, signal);
            // Stores the state this chunk was given, not the one it produced. `content` is moved
            // out here, so the preview above had to come first.
            MarkovianChunk chunk{k, tokens, state, std::move(content)};
            progress.finishChunk(runId, chunk, used, liveSaved);
            chain.push_back(std::move(chunk));
            bodies.push_back(std::move(body));
            state = std::move(next);
            if (final) {
                completed = true;
                progress.log(runId, progress.getState().phase, "Final marker detected on chunk " + std::to_string(k));
                break;
            }
            // With a chunk size of 8000, 1999 tokens (7996 after multiplying) end the chain and
            // 2000 do not. The last allowed chunk is exempt, so a chain that stops there reports
            // its limit instead.
            if (k < maxChunks && !extractStateBlock(raw) && tokens * SHORT_CHUNK_DIVISOR < chunkSize) {
                completed = true;
                endNote = "Chain ended after chunk " + std::to_string(k) + ": it came back far below the chunk size (" +
                          std::to_string(tokens) + " of " + std::to_string(chunkSize) +
                          " tokens) and asked for no continuation.";
                progress.log(runId, progress.getState().phase, endNote);
                break;
            }
        }
    } catch (...) {
        escaped = std::current_exception();
    }

    // 3. An error that escaped, and an empty chain.
    if (escaped) {
        std::string message = messageOf(escaped);
        // A failed first call has already been reported with the "Chunk 1 failed: " prefix; both
        // forms are compared so the same error is not logged twice.
        if (progress.getState().error != message && progress.getState().error != "Chunk 1 failed: " + message)
            progress.fail(runId, message);
        if (!recordedError)
            recordedError = message;
    }
    // Also reached without an exception when the run was cancelled before chunk 1; the caller then
    // gets the general `markovian_empty` message.
    if (chain.empty()) {
        progress.finish(runId, false);
        if (escaped)
            std::rethrow_exception(escaped);
        throw CoreError("markovian_empty",
                        recordedError.value_or("Markovian produced no chunks (chunk 1 failed or returned empty content)."));
    }

    // 4. The reflection of a completed chain.
    const bool cancelled = isCancelled(signal);
    // `cancelled` is read once above, so a signal arriving during the reflection does not change
    // how the run is finished.
    std::optional<std::string> reflection;
    if (completed && !cancelled) {
        progress.enterReflecting(runId);
        const std::string fullText = joinChunks(chain);
        Prompts prompts = reflectionPrompts(options.goal, state, fullText);
        std::exception_ptr failure;
        try {
            ChunkRequest request{prompts.user, prompts.system, options.modelId, signal, REFLECTION_TOKENS,
                                 CallKind::Reflection};
            ChunkReply reply = co_await generate(std::move(request));
            reflection = cleanChunkText(reply.content);
        } catch (...) {
            failure = std::current_exception();
        }
        // The reflection is optional: its failure is logged and the run still finishes as a
        // success.
        if (failure)
            progress.log(runId, "reflecting", "Reflection failed: " + messageOf(failure));
        else
            progress.log(runId, "reflecting", "Reflection landed");
    }

    // 5-6. Savings and the record.
    const ChainSavings savings = chainSavings(chain, budget);
    MarkovianOutcome outcome;
    MarkovianRun& run = outcome.run;
    run.id = runId;
    run.timestamp = started;
    run.prompt = js::jsSlice(options.goal, 0, PROMPT_RECORD_LIMIT);
    run.mode = mode;
    // Copied, since `chain` is still needed for the joined text and the stop reason.
    run.chunks = chain;
    run.totalTokensUsed = savings.used;
    run.totalTokensSaved = savings.saved;
    run.efficiencyPercent = savings.efficiencyPercent;
    run.durationMs = sources.nowMillis() - started;
    run.completed = completed;
    run.modelId = modelId;
    run.reflection = reflection;
    run.configSnapshot = config;
    progress.finish(runId, completed && !cancelled);

    // 7. The joined text; only prose takes the reflection.
    constexpr std::string_view SYNTHESIS = "\n\n---\n\n**Synthesis**\n\n";
    std::string text;
    // Prose joins the cleaned chunk texts; other output joins `bodies`, where empty texts leave no
    // stray separators.
    if (options.prose) {
        text = joinChunks(chain, reflection ? SYNTHESIS.size() + reflection->size() : 0);
        if (reflection && !reflection->empty())
            text.append(SYNTHESIS).append(*reflection);
    } else {
        text = joinBodies(bodies);
    }
    outcome.text = trimText(std::move(text));
    outcome.endNote = std::move(endNote);
    // A recorded error wins over cancellation, and the limit is named only when neither applies.
    if (!completed)
        outcome.stopReason = recordedError ? "Chain stopped after chunk " + std::to_string(chain.size()) + ": " +
                                                 *recordedError
                           : cancelled     ? "Chain cancelled after chunk " + std::to_string(chain.size()) + "."
                                           : "Chain reached its limit of " + std::to_string(maxChunks) +
                                                 " chunks without a completion marker.";
    co_return outcome;
}

} // namespace zornes::chunked
