#pragma once
// `planVariantAngles`: asks the planner model for n request-specific variant
// angles, merges them over the catalogue, makes them distinct (exactly, then by
// signature similarity) and never fails: a failed call or a malformed reply
// gives the catalogue. Core thread (it awaits the model and the embedder).

#include "core/foundation/cancel_source.hpp"
#include "core/planning/angle_dedupe.hpp"
#include "core/planning/variant_angles.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zornes::planning {

/// One model call as `generateForMode` makes it: prompt, system instruction, routing role, call shape; throws on failure.
using GenerateForMode = std::function<boost::asio::awaitable<std::string>(std::string prompt, std::string system,
                                                                          std::string role, std::string shape)>;

/// How long the semantic pass waits for sentence embeddings (for readiness, then for the request).
inline constexpr int64_t kAngleEmbeddingWaitMs = 8'000;

/// A wait of 0: no waiting for the model's warm-up (only cached vectors come back while it warms);
/// a model that is ready answers within its usual request time.
inline constexpr int64_t kEmbedWithoutWaiting = 0;

/// Sentence embeddings of the texts in order (warming the embedder first, waiting at most `waitMs`, and
/// no longer once `signal` is cancelled), or none when they failed or timed out. An empty embedder means
/// no embedding service is installed.
using SignatureEmbedder = std::function<boost::asio::awaitable<std::optional<SignatureVectors>>(
    std::vector<std::string> texts, int64_t waitMs, CancelSignal signal)>;

/// The semantic pass: near duplicates by cosine of the embedder's vectors, or of lexical term vectors
/// when no embedder is installed; a failed embedding leaves the angles as they are.
boost::asio::awaitable<std::vector<VariantAngle>> dedupeVariantAngles(std::vector<VariantAngle> angles, int n,
                                                                      SignatureEmbedder embedder);

/// The angle planner's system instruction.
std::string anglePlannerSystemPrompt();

/// The angle planner's user text for the request.
std::string anglePlannerUserText(const std::string& prompt, int n, const std::string& medium);

/// Exactly n angles for the request; the catalogue without a model call for n ≤ 1. `embedder` may be empty.
boost::asio::awaitable<std::vector<VariantAngle>> planVariantAngles(std::string prompt, int n, std::string medium,
                                                                    GenerateForMode generate,
                                                                    SignatureEmbedder embedder);

} // namespace zornes::planning
