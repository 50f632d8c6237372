#pragma once
// The texts the chunked engine sends: each chunk's system prompt and user turn
// per mode (with the marker rules), the carry-over compressor's prompts and
// the closing reflection's prompts. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace zornes::chunked {

/// "ARCHITECT" (a build or plan task) or "RESEARCH" (an analytical task).
enum class ChunkMode { Architect, Research };
const char* modeName(ChunkMode mode);

struct Prompts {
    std::string system;
    std::string user;
};

/// The rule block every chunk's system prompt ends with.
std::string markerRules();

/// The prompts of chunk `k` (from 1); `state` is the carry-over it is given.
Prompts chunkPrompts(ChunkMode mode, int64_t k, const std::string& goal, const std::string& state,
                     const std::optional<std::string>& baseSystemInstruction);

/// The compressor call's prompts for a reply, the previous state and a budget in tokens.
Prompts compressorPrompts(const std::string& raw, const std::string& previousState, int64_t budget);
/// The compressor call's output ceiling: max(256, min(1,024, 2 × budget)).
int64_t compressorTokenCeiling(int64_t budget);

/// The reflection call's prompts over the chain's full text.
Prompts reflectionPrompts(const std::string& goal, const std::string& finalState, const std::string& fullText);

} // namespace zornes::chunked
