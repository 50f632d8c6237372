/*
 * Hands the chunked engine a callback that turns each of its requests into one gateway call, then
 * shapes the engine's outcome into the single result a plain call would give. The callback and the
 * code after the run share locals: the last gateway result, which supplies the fields the chain
 * itself does not, and the token sums. Cancellation and runtime refusals leave as exceptions,
 * while other engine failures become a reason in the trace and an empty return. The small
 * predicates pick the engine's mode, recognise refusals and tell whether the reflection belongs in
 * the trace.
 */
#include "core/engine/agent_runner_chunked.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace zornes::engine {

namespace {

// Measured with js::jsLength; a cut reason is this long plus the ellipsis.
constexpr int64_t REASON_LIMIT = 300;

// The cast matters for non-ASCII bytes: std::isalnum is undefined for negative char values.
bool isWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The total stays empty until some call reports a count, so "not reported" stays distinct from
// zero. Empty, 5, empty, 7 gives 12.
void addCount(std::optional<int64_t>& total, const std::optional<int64_t>& part)
{
    if (part)
        total = total.value_or(0) + *part;
}

std::string cutReason(const std::string& message)
{
    if (js::jsLength(message) <= REASON_LIMIT)
        return message;
    return js::jsSlice(message, 0, REASON_LIMIT) + "…";
}

} // namespace

void ChunkedTrace::applyTo(Json& metadata) const
{
    // An empty field writes no key and leaves a value already in the metadata as it is.
    if (runId)
        metadata["markovianRunId"] = *runId;
    if (failureReason) {
        metadata["markovianFailed"] = true;
        metadata["markovianFailureReason"] = *failureReason;
    }
    if (incompleteReason) {
        metadata["markovianIncomplete"] = true;
        metadata["markovianIncompleteReason"] = *incompleteReason;
    }
    if (endNote)
        metadata["markovianEndNote"] = *endNote;
    if (reflection)
        metadata["markovianReflection"] = *reflection;
}

bool isProseOutput(const std::string& kind)
{
    // Matched exactly and case-sensitively; an empty or unknown kind counts as prose.
    constexpr std::array<std::string_view, 4> STRUCTURED{"json", "html", "code", "code_patch"};
    return std::find(STRUCTURED.begin(), STRUCTURED.end(), kind) == STRUCTURED.end();
}

chunked::ChunkMode chunkModeForRole(const std::string& role)
{
    // The words are stems found anywhere in the lowered role, so "Data Analyst" matches through
    // "analy".
    const std::string lower = js::lowerForMatching(role);
    for (std::string_view word : {"research", "analy", "invest"})
        if (lower.find(word) != std::string::npos)
            return chunked::ChunkMode::Research;
    return chunked::ChunkMode::Architect;
}

bool namesRuntimeRefusal(const std::string& message)
{
    constexpr std::array<std::string_view, 7> CODES{"class_", "mode_not_permitted", "admission_timed_out",
        "fusion_single_core", "plan_too_deep", "cluster_", "curator_"};
    // A code counts only where no word character stands before it, and the search goes on past a
    // rejected hit: "subclass_a class_b" fails at the first "class_" and matches at the second.
    // What follows the code is not checked, so codes ending in an underscore work as prefixes.
    for (std::string_view code : CODES)
        for (std::size_t at = message.find(code); at != std::string::npos; at = message.find(code, at + 1))
            if (at == 0 || !isWordChar(message[at - 1]))
                return true;
    return false;
}

boost::asio::awaitable<std::optional<gateway::GenerateResult>> runChunkedDispatch(chunked::ChunkedEngineHost& host,
    gateway::ModelGateway& gateway, const ChunkedCall& call, const StreamHooks& hooks, ChunkedTrace& trace)
{
    // Every call of the chain goes to the task's model; usage is summed over all of them.
    gateway::GenerateResult last;
    gateway::TokenUsage usage;
    bool anyUsage = false;
    bool streamedChunk = false;
    // Captures this frame's locals by reference, so the engine may call it only while host.run is
    // being awaited.
    auto generate = [&](chunked::ChunkRequest request) -> boost::asio::awaitable<chunked::ChunkReply> {
        gateway::GenerateOptions options;
        options.modelId = request.modelId.value_or(call.model.id);
        options.systemInstruction = request.systemInstruction;
        // A request without a positive ceiling gets the task's own.
        options.maxOutputTokens = request.maxOutputTokens > 0 ? request.maxOutputTokens : call.maxOutputTokens;
        options.temperature = call.temperature;
        options.signal = request.signal;
        options.allowLocalSwap = false;
        options.costScope = call.costScope;
        if (request.kind == chunked::CallKind::Chunk && hooks.onToken) {
            // Sent before the call starts: the first chunk gets no separator, the second is
            // preceded by one.
            if (streamedChunk)
                hooks.onToken("\n\n");
            streamedChunk = true;
            options.onToken = hooks.onToken;
        }
        gateway::GenerateResult result = co_await gateway.generate(request.prompt, std::move(options));
        if (result.usage) {
            anyUsage = true;
            addCount(usage.inputTokens, result.usage->inputTokens);
            addCount(usage.outputTokens, result.usage->outputTokens);
            addCount(usage.totalTokens, result.usage->totalTokens);
        }
        // The reply is copied out before the result is moved into `last`; in the other order it
        // would read moved-from strings.
        chunked::ChunkReply reply{result.content, result.modelId.empty() ? std::nullopt : std::optional(result.modelId)};
        last = std::move(result);
        co_return reply;
    };

    chunked::MarkovianOptions options;
    options.goal = call.userTurn;
    options.mode = chunkModeForRole(call.role);
    options.baseSystemInstruction = call.systemPrompt;
    options.modelId = call.model.id;
    options.signal = call.signal;
    // Kept in a local because `options` is moved into the engine before the value is needed again.
    const bool prose = isProseOutput(call.outputKind);
    options.prose = prose;

    std::optional<chunked::MarkovianOutcome> outcome;
    std::string failure;
    try {
        chunked::ChunkGenerate callModel = generate;
        outcome = co_await host.run(std::move(callModel), std::move(options));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!outcome) {
        // Tested before the failure is looked at: a call broken off by cancellation would
        // otherwise pass for an engine failure and start a fallback call.
        if (call.signal && call.signal->cancelled())
            throw gateway::CancelledError(call.signal->reason());
        if (call.model.provider == "kestrivel" && namesRuntimeRefusal(failure))
            throw CoreError("runtime_refused", failure);
        trace.failureReason = cutReason(failure);
        log::warn(chunked::MARKOVIAN_LOG, "Task {} chunked dispatch failed, falling back to single-shot: {}", call.taskId,
            failure);
        co_return std::nullopt;
    }

    // Recorded and saved before the text is checked, so a run that produced nothing still keeps
    // its id and its history entry.
    trace.runId = outcome->run.id;
    host.saveRun(outcome->run, call.taskId);
    if (js::jsTrim(outcome->text).empty()) {
        trace.failureReason = "Engine returned no chunks — falling back to single-shot.";
        co_return std::nullopt;
    }
    // A chain that stopped early still returns its text; the reason only marks it as incomplete.
    if (!outcome->stopReason.empty())
        trace.incompleteReason = outcome->stopReason;
    if (!outcome->endNote.empty())
        trace.endNote = outcome->endNote;
    if (!prose && outcome->run.reflection && !outcome->run.reflection->empty())
        trace.reflection = *outcome->run.reflection;

    gateway::GenerateResult result = std::move(last);
    result.content = std::move(outcome->text);
    // These would be the files of the last call alone, not of the chain.
    result.artifacts.clear();
    result.usage = anyUsage ? std::optional(usage) : std::nullopt;
    co_return result;
}

} // namespace zornes::engine
