#pragma once
// `runMarkovianEngine`: one long output for one goal through a chain of
// bounded model calls. Each chunk sees the goal and a short carried state,
// never the earlier chunks; its reply ends with a state or a completion
// marker. The state passes through the carry-over cascade (marker block, a
// compressor call, a heuristic, the reply's tail); a completed chain gets a
// closing reflection. A chain also ends, complete, when a chunk adds nothing
// new: it repeats what the chain holds, or it comes back far below the chunk
// size without a state to continue from. Progress goes live to the progress
// store; the result is the run record with the joined text. Core thread; the
// model is injected.

#include "core/chunked/chunk_prompts.hpp"
#include "core/chunked/markovian_config.hpp"
#include "core/chunked/markovian_progress.hpp"
#include "core/chunked/markovian_run.hpp"
#include "core/foundation/cancel_source.hpp"
#include "core/foundation/sources.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace zornes::chunked {

/// What a call is for: a chunk of the output, the carry-over compressor, or the closing reflection.
enum class CallKind { Chunk, Compressor, Reflection };

/// One model call the engine asks for.
struct ChunkRequest {
    std::string prompt;
    std::string systemInstruction;
    std::optional<std::string> modelId;
    CancelSignal signal;
    int64_t maxOutputTokens = 0;
    CallKind kind = CallKind::Chunk;
};

struct ChunkReply {
    std::string content;
    /// The model that answered, when known.
    std::optional<std::string> modelId;
};

/// Calls the model; may throw.
using ChunkGenerate = std::function<boost::asio::awaitable<ChunkReply>(ChunkRequest)>;

struct MarkovianOptions {
    std::string goal;
    ChunkMode mode = ChunkMode::Architect;
    std::optional<std::string> baseSystemInstruction;
    std::optional<std::string> modelId;
    /// Missing fields take the defaults.
    Json config = Json::object();
    CancelSignal signal;
    /// Prose output ends with the reflection as a "Synthesis" section; other output
    /// (JSON, HTML, code) is only the chunks' own text, without their carried states.
    bool prose = true;
};

struct MarkovianOutcome {
    MarkovianRun run;
    std::string text;
    /// Why a chain that returned chunks stopped short (a later chunk failed); empty otherwise.
    std::string stopReason;
    /// Why a complete chain ended without a final marker; empty otherwise.
    std::string endNote;
};

/// A chunk this far below the chunk size (as a share of it) with no state asks for no continuation.
inline constexpr int64_t SHORT_CHUNK_DIVISOR = 4;

/// The "[Markovian]" log prefix.
inline constexpr const char* MARKOVIAN_LOG = "[Markovian]";

/// Runs the chain; throws when chunk 1 fails or comes back empty.
boost::asio::awaitable<MarkovianOutcome> runMarkovianEngine(ChunkGenerate generate, MarkovianOptions options,
                                                            MarkovianProgress& progress, Sources sources);

/// The carried state for the next chunk: the reply's state block, else the
/// compressor's answer (while not cancelled), else the heuristic, else the tail.
boost::asio::awaitable<std::string> compressCarryoverState(const ChunkGenerate& generate, const std::string& raw,
                                                           const std::string& previousState, int64_t budget,
                                                           const std::optional<std::string>& modelId,
                                                           const CancelSignal& signal);

} // namespace zornes::chunked
