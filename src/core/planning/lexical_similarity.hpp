#pragma once
// Lexical similarity of texts: tokens, sparse term vectors and their cosine,
// and a text's most frequent terms. The fallback for comparing texts while
// sentence embeddings are unavailable, and memory's term vectors. Pure; any thread.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::planning {

using SparseVector = std::map<std::string, double>;

/// Lower-cased tokens of two or more characters that are not stop words.
std::vector<std::string> tokenize(std::string_view text);

/// Token counts scaled to unit length; empty for a text without tokens.
SparseVector embed(std::string_view text);

/// The dot product of two unit vectors, clamped to 0 … 1.
double cosineSim(const SparseVector& a, const SparseVector& b);

/// The n most frequent tokens, most frequent first (equal counts in order of first occurrence).
std::vector<std::string> queryKeywords(std::string_view text, size_t n = 8);

} // namespace zornes::planning
