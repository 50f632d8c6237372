#pragma once
// The embedding service in the shapes its callers take: the angle planner's
// signature embedder and the merger's pair similarity, each with the lexical
// measure where sentence vectors are missing (no page, the model not loaded,
// a time-out). Core thread only.

#include "core/embedding/embedding_service.hpp"
#include "core/engine/zorne_merger.hpp"
#include "core/planning/angle_planner.hpp"

namespace zornes::embedding {

/// How long the merger's similarity waits for the model (readiness, then the request).
inline constexpr int64_t kMergerEmbeddingWaitMs = 20'000;

/// Warms the model, then embeds the signatures waiting up to the planner's wait; when not one
/// vector came back, the lexical term vectors of the signatures instead.
planning::SignatureEmbedder signatureEmbedder(EmbeddingService& service);

/// Sentence vectors only, waiting up to the caller's wait; none when not one came back, so the caller
/// keeps to its own lexical measure (memory retrieval compares against stored sentence vectors).
planning::SignatureEmbedder sentenceEmbedder(EmbeddingService& service);

/// All statements embedded in one call waiting up to `waitMs`; each pair scored by the cosine of
/// its two vectors, or by `tokenJaccard` where either is missing.
engine::SimilarityFn pairSimilarity(EmbeddingService& service, int64_t waitMs = kMergerEmbeddingWaitMs);

} // namespace zornes::embedding
