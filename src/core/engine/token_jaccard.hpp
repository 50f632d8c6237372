#pragma once
// tokenJaccard: the lexical similarity of two texts, the fallback wherever
// sentence embeddings are missing (contradiction scoring, evidence checks,
// web-source scoring). Pure; any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zornes::engine {

/// Word sets (lower-cased ASCII letters, digits and underscores, words of 3+
/// characters) compared as intersection over union; 0 when either set is empty.
double tokenJaccard(std::string_view a, std::string_view b);

/// tokenJaccard of every pair, each distinct text's word set built once.
std::vector<double> tokenJaccardOfPairs(const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace zornes::engine
