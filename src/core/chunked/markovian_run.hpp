#pragma once
// The record of one chunked run (`MarkovianRun`) with its chunks, as the
// engine returns it and the history stores it, and the savings the record
// counts (the carry-over included). Plain values; any thread.

#include "core/chunked/markovian_config.hpp"
#include "core/foundation/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zornes::chunked {

struct MarkovianChunk {
    int64_t id = 0;
    int64_t tokens = 0;
    /// The state this chunk was given; empty for chunk 1.
    std::string carryover;
    std::string content;

    Json toJson() const;
};

struct MarkovianRun {
    std::string id;
    int64_t timestamp = 0;
    std::string prompt;
    std::string mode;
    std::vector<MarkovianChunk> chunks;
    int64_t totalTokensUsed = 0;
    int64_t totalTokensSaved = 0;
    double efficiencyPercent = 0;
    int64_t durationMs = 0;
    bool completed = false;
    std::string modelId;
    std::optional<std::string> reflection;
    MarkovianConfig configSnapshot;

    Json toJson() const;
};

struct ChainSavings {
    int64_t used = 0;
    int64_t standard = 0;
    int64_t chunked = 0;
    int64_t saved = 0;
    double efficiencyPercent = 0;
};

/// A chain that re-reads all earlier chunks at every step against one that sends
/// `carryoverTokens` per chunk instead.
ChainSavings chainSavings(const std::vector<MarkovianChunk>& chunks, int64_t carryoverTokens);

} // namespace zornes::chunked
