#pragma once
// The agent runner's chunked dispatch: runs the chunked engine over the
// gateway for one task (its model, prompts, ceiling and cancellation), sums
// the usage of every call, saves the finished chain to the history and says
// when the runner must fall back to one plain call, and why. Core thread only.

#include "core/chunked/chunked_host.hpp"
#include "core/engine/agent_runner.hpp"
#include "core/gateway/generate/generate_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace zornes::engine {

/// One task's chunked call.
struct ChunkedCall {
    std::string taskId;
    std::string role;
    /// The task's model, in the catalogue and usable.
    gateway::ModelInfo model;
    std::string systemPrompt;
    std::string userTurn;
    int64_t maxOutputTokens = 0;
    std::optional<double> temperature;
    CancelSignal signal;
    gateway::CostScope costScope;
    /// The task's output kind: JSON, HTML and code get no prose around their content.
    std::string outputKind;
};

/// Whether output of this kind is prose (everything but JSON, HTML and code).
bool isProseOutput(const std::string& kind);

/// "RESEARCH" for roles that research, analyse or investigate, else "ARCHITECT".
chunked::ChunkMode chunkModeForRole(const std::string& role);

/// Whether an error names a runtime refusal, which the runner's step-down handles.
bool namesRuntimeRefusal(const std::string& message);

/// The chained result, or nothing when the runner falls back to a plain call
/// (`trace.failureReason` then says why). Cancellation and runtime refusals are thrown.
/// The chunk calls stream into `hooks` (a blank line between chunks) so the task's
/// live text grows as the chain is written; the compressor and reflection do not.
boost::asio::awaitable<std::optional<gateway::GenerateResult>> runChunkedDispatch(chunked::ChunkedEngineHost& host,
    gateway::ModelGateway& gateway, const ChunkedCall& call, const StreamHooks& hooks, ChunkedTrace& trace);

} // namespace zornes::engine
