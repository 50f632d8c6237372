#pragma once
// `MemoryRecord`: one remembered statement with its layer, provenance tags,
// trust (confidence, accesses), enrichment (sparse and dense vectors, domain,
// namespace, entities) and relationships; its JSON codec (unknown keys are
// carried along); the layer order and the id forms. Pure; any thread.

#include "core/foundation/json.hpp"
#include "core/foundation/sources.hpp"
#include "core/planning/lexical_similarity.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::memory {

using planning::SparseVector;
using DenseVector = std::vector<double>;

inline constexpr double DEFAULT_CONFIDENCE = 0.7;
inline constexpr const char* LAYER_SHORT_TERM = "short_term";
inline constexpr const char* LAYER_WORKING = "working";
inline constexpr const char* LAYER_LONG_TERM = "long_term";
inline constexpr const char* SUPERSEDED_TAG = "superseded";
inline constexpr const char* REVIEW_TAG = "review";

struct MemoryEntity {
    std::string name;
    /// "technology", "concept" or "person".
    std::string type;

    bool operator==(const MemoryEntity&) const = default;
};

struct MemoryRecord {
    std::string id;
    std::string content;
    /// "general", "preference", "factual" or "personal".
    std::string type = "general";
    std::string layer = LAYER_SHORT_TERM;
    int64_t timestamp = 0;
    int64_t lastAccessed = 0;
    int64_t accessCount = 1;
    std::vector<std::string> tags;
    std::optional<double> confidence;
    std::string source;
    /// The sparse term vector; absent until enriched.
    std::optional<SparseVector> embedding;
    /// The dense sentence vector; absent until filled.
    std::optional<DenseVector> semantic;
    std::optional<std::string> domain;
    std::optional<std::string> namespace_;
    std::optional<std::vector<MemoryEntity>> entities;
    std::optional<std::string> supersedes;
    std::vector<std::string> relatedTo;
    std::vector<std::string> derivedFrom;
    /// Keys this codec does not know, kept for the round trip.
    Json extra = Json::object();

    bool hasTag(std::string_view tag) const;
    /// Adds the tag unless present.
    void addTag(const std::string& tag);
    double confidenceOr() const { return confidence.value_or(DEFAULT_CONFIDENCE); }
    bool hasDense() const { return semantic && !semantic->empty(); }

    bool operator==(const MemoryRecord&) const = default;
};

Json toJson(const MemoryRecord& record);
/// The record, or nothing for a value that is not a memory (not an object, no text id or content).
std::optional<MemoryRecord> memoryFromJson(const Json& value);

/// Decodes stored records; a damaged one is skipped and logged under `prefix`.
std::vector<MemoryRecord> decodeMemories(const std::vector<Json>& stored, std::string_view prefix);

/// 0 short-term, 1 working, 2 long-term, -1 for any other text.
int layerRank(std::string_view layer);
bool isLayer(std::string_view layer);

/// "mem-" + time in base 36 + "-" + 6 random base-36 characters.
std::string newMemoryId(const Sources& sources);
/// `prefix` + "-" + time in base 36 + "-" + `count` random base-36 characters.
std::string timedId(const Sources& sources, std::string_view prefix, int count);

/// The first 200 characters of a content, as the ledger keeps it.
std::string ledgerExcerpt(std::string_view content);

} // namespace zornes::memory
