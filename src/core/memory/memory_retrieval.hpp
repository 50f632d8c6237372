#pragma once
// Retrieval: every memory scored against a query (dense or sparse similarity,
// keywords, tags, domain, entities, layer, recency, less for a superseded
// memory, all scaled by confidence), the best few above the threshold kept,
// and rendered as the Markdown context block a prompt carries, with a trace
// of why they were chosen. Pure; any thread.

#include "core/foundation/json.hpp"
#include "core/memory/memory_record.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::memory {

struct RetrievalOptions {
    std::size_t topN = 5;
    double threshold = 0.35;
    /// Score only the first this many memories of the store's list.
    std::optional<std::size_t> candidatePool;
};

struct ScoreBreakdown {
    double semantic = 0;
    double keyword = 0;
    double tag = 0;
    double domain = 0;
    double entity = 0;
    double layer = 0;
    double recency = 0;
    double supersedePenalty = 0;
};

struct RankedMemory {
    MemoryRecord memory;
    double score = 0;
    ScoreBreakdown breakdown;
};

/// What is computed once per query.
struct QueryFeatures {
    std::optional<DenseVector> dense;
    std::string domain;
    std::vector<std::string> entities;
    SparseVector sparse;
    std::vector<std::string> keywords;
};

QueryFeatures queryFeatures(const std::string& query, std::optional<DenseVector> dense);
RankedMemory scoreMemory(const MemoryRecord& memory, const QueryFeatures& query, int64_t now);
/// Scores, sorts (stable), drops those below the threshold and keeps the first `topN`.
std::vector<RankedMemory> rankMemories(const std::vector<MemoryRecord>& memories, const std::string& query,
                                       const RetrievalOptions& options, std::optional<DenseVector> queryDense,
                                       int64_t now);

struct MemoryContext {
    std::string text;
    std::string strategy;
    std::string retrievalReason;
    /// [{id, name, score, layer, domain}]
    Json picks = Json::array();
};

Json toJson(const MemoryContext& context);

MemoryContext buildMemoryContext(const std::vector<RankedMemory>& ranked);

/// "[R-UDU] Injected n memory/memories (strategy: s)".
std::string injectionLogText(const MemoryContext& context);

} // namespace zornes::memory
