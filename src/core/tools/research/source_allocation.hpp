#pragma once
// Choosing which candidates to capture (coverage of angles and domains
// rewarded) and sharing the captured sources among the variants of a run,
// disjoint when there are enough, else overlapping with a penalty for every
// variant already holding one. Also the source map the report cites from.
// Pure; any thread.

#include "core/tools/research/source_candidate.hpp"

#include <map>
#include <string>
#include <vector>

namespace zornes::tools::research {

/// The capture pool: up to `limit` candidates, best first with coverage bonuses.
std::vector<SourceCandidate> selectPool(std::vector<SourceCandidate> candidates, size_t limit);

struct AllocationResult {
    /// Variant task id → its sources, in the order given.
    std::map<std::string, std::vector<SourceCandidate>> allocation;
    std::vector<std::string> notes;
    bool disjoint = true;
};

/// Up to `budget` (at least 1) sources per variant from `pool` (ordered with `rankedBefore`).
AllocationResult allocateSources(const std::vector<SourceCandidate>& pool, const std::vector<std::string>& variantTaskIds,
                                 int budget);

struct SourceMapEntry {
    std::string label;
    std::string url;
    std::string title;
    double authority = 0;
};

std::vector<SourceMapEntry> buildSourceMap(const std::vector<SourceCandidate>& candidates);
/// One line per entry: "[S1] title — url".
std::string renderSourceMap(const std::vector<SourceMapEntry>& entries);

} // namespace zornes::tools::research
