#pragma once
// Sentence vectors as numbers: their similarity, and how the page hands them
// over (a list of numbers, or Base64 of little-endian 32-bit floats, which is
// about a quarter of the size). Pure; any thread.

#include "core/embedding/embedding_cache.hpp"
#include "core/foundation/json.hpp"

#include <optional>

namespace zornes::embedding {

/// The dot product of two unit vectors clamped to 0 … 1; 0 when either is empty or their lengths differ.
double cosineDense(const DenseVector& a, const DenseVector& b);
/// The same over vectors that may be missing (0 when either is).
double cosineDense(const std::optional<DenseVector>& a, const std::optional<DenseVector>& b);

/// A vector from the page's reply: a list of numbers or Base64 Float32; nothing when unreadable.
std::optional<DenseVector> decodeDenseVector(const Json& value);

/// Base64 of the vector's little-endian 32-bit floats.
std::string encodeDenseVector(const DenseVector& vector);

} // namespace zornes::embedding
