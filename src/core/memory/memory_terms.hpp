#pragma once
// The measures memory compares memories by, beside planning's lexical ones:
// a text's most frequent terms, the dense and sparse cosine of two memories,
// and the entity names two memories share. Pure; any thread.

#include "core/memory/memory_record.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zornes::memory {

/// The `n` most frequent terms of a text, equal counts in order of first occurrence.
std::vector<std::string> queryKeywords(std::string_view text, std::size_t n = 8);

/// The cosine of two dense vectors; 0 when either is empty, of another length or all zeros.
double cosineDense(const DenseVector& a, const DenseVector& b);

/// Dense cosine when both have dense vectors, else sparse cosine when both have sparse ones, else 0.
double memorySimilarity(const MemoryRecord& a, const MemoryRecord& b);

/// Lower-cased entity names of a memory.
std::vector<std::string> entityNames(const MemoryRecord& record);

/// Lower-cased entity names of a memory, sorted and distinct.
std::vector<std::string> distinctEntityNames(const MemoryRecord& record);

/// How many names two sorted distinct lists share.
int sharedNameCount(const std::vector<std::string>& a, const std::vector<std::string>& b);

/// How many lower-cased entity names two memories share.
int sharedEntityCount(const MemoryRecord& a, const MemoryRecord& b);

} // namespace zornes::memory
