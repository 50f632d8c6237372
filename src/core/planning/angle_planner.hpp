#pragma once
// `planVariantAngles`: asks the planner model for n request-specific variant
// angles, merges them over the catalogue, makes them distinct (exactly, then by
// signature similarity) and never fails: a failed call or a malformed reply
// gives the catalogue. Core thread (it awaits the model and the embedder).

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

/// Vectors of the texts in order, or none when embedding failed or timed out.
using SignatureEmbedder =
    std::function<boost::asio::awaitable<std::optional<SignatureVectors>>(std::vector<std::string> texts)>;

/// The embedder over lexical term vectors, for when sentence embeddings are unavailable.
SignatureEmbedder lexicalSignatureEmbedder();

/// The angle planner's system instruction.
std::string anglePlannerSystemPrompt();

/// The angle planner's user text for the request.
std::string anglePlannerUserText(const std::string& prompt, int n, const std::string& medium);

/// Exactly n angles for the request; the catalogue without a model call for n ≤ 1.
boost::asio::awaitable<std::vector<VariantAngle>> planVariantAngles(std::string prompt, int n, std::string medium,
                                                                    GenerateForMode generate,
                                                                    SignatureEmbedder embedder);

} // namespace zornes::planning
