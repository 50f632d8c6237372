#pragma once
// The semantic de-duplication pass over variant angles: an angle whose
// signature lies within cosine 0.93 of an accepted one is swapped for the next
// spare catalogue angle that does not, at most ⌊n/2⌋ times. The vectors come
// from sentence embeddings, or from the lexical term vectors while those are
// unavailable. Pure; any thread.

#include "core/planning/variant_angles.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::planning {

inline constexpr double kNearDuplicateCosine = 0.93;
inline constexpr int kMinAnglesForSemanticPass = 4;

/// One vector per text, in order; none for a text that received none.
using SignatureVectors = std::vector<std::optional<std::vector<double>>>;

/// Cosine of two vectors; 0 when either has no length or their sizes differ.
double cosineDense(const std::vector<double>& a, const std::vector<double>& b);

/// Lexical term vectors of the texts over their shared vocabulary; none for a text without tokens.
SignatureVectors lexicalSignatureVectors(const std::vector<std::string>& texts);

/// The signatures of the angles followed by those of the n spares: the texts to embed.
std::vector<std::string> dedupeSignatures(const std::vector<VariantAngle>& angles, int n);

/// The pass over vectors of `dedupeSignatures(angles, n)`; angles unchanged below 4; an angle without a vector stays.
std::vector<VariantAngle> dedupeWithVectors(std::vector<VariantAngle> angles, int n, const SignatureVectors& vectors);

} // namespace zornes::planning
