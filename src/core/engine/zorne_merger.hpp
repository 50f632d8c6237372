#pragma once
// ZorneMerger: turns artifacts into the merged Markdown document (one section
// per artifact, with a fitness badge) and looks for contradicting statements
// across artifacts (negation, antonym or number), kept when the pair is
// semantically close. Calls no model. Core thread only; statement extraction
// and pairing run on the worker pool when one is given.

#include "core/engine/run_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zornes::core {
class WorkerPool;
}

namespace zornes::engine {

struct ConflictReport {
    std::string description;
    std::vector<std::string> artifact_ids;
};

Json toJson(const ConflictReport& report);

struct ContradictionPair {
    std::string a_artifact_id;
    std::string b_artifact_id;
    std::string a_statement;
    std::string b_statement;
    double similarity = 0;
    /// "negation", "antonym" or "numeric".
    std::string kind;
};

struct DetectionOptions {
    double similarityThreshold = 0.6;
    size_t maxStatementsPerArtifact = 40;
    size_t maxPairs = 4000;
};

using StatementPairs = std::vector<std::pair<std::string, std::string>>;
/// One score per pair, higher = closer.
using SimilarityFn = std::function<boost::asio::awaitable<std::vector<double>>(const StatementPairs&)>;

/// The statements of an artifact's text considered for contradictions.
std::vector<std::string> extractStatements(const std::string& text, size_t maxStatements);

/// The kind of contradiction candidate two statements form, if any.
std::optional<std::string> classifyStatementPair(const std::string& a, const std::string& b);

/// Kept pairs, sorted by kind then similarity. The statements are extracted and paired on `workers`
/// (null: on the caller's executor, in one stretch); the similarity is called on the caller's executor.
boost::asio::awaitable<std::vector<ContradictionPair>> findContradictions(
    std::vector<const Artifact*> artifacts, SimilarityFn similarity, core::WorkerPool* workers, DetectionOptions options = {});

/// The summary text of kept pairs.
std::string summarizeContradictions(const std::vector<ContradictionPair>& pairs);

struct MergeResult {
    std::string content;
    std::optional<ConflictReport> conflictReport;
};

class ZorneMerger {
public:
    /// Contradictions are looked for on `workers`, which outlives the merger; null: on the caller's executor.
    explicit ZorneMerger(core::WorkerPool* workers = nullptr) : m_workers(workers) {}

    /// Merges in the given order; the conflict report needs two artifacts and a similarity function.
    boost::asio::awaitable<MergeResult> merge(std::vector<const Artifact*> artifacts) const;

    void setSimilarityFn(SimilarityFn fn) { m_similarity = std::move(fn); }
    /// The injected function, else the lexical default.
    SimilarityFn getSimilarityFn() const;

private:
    core::WorkerPool* m_workers;
    SimilarityFn m_similarity;
};

/// The merged document alone.
std::string mergedDocument(const std::vector<const Artifact*>& artifacts);

} // namespace zornes::engine
