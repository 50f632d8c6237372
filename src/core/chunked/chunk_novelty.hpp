#pragma once
// Whether a chunk's own text adds anything to the chain: a chunk that is
// empty, already contained in the chain, or made almost wholly of the words
// of one earlier chunk repeats what the chain holds. Pure functions.

#include <string>
#include <string_view>
#include <vector>

namespace zornes::chunked {

/// Share of distinct words two chunks have in common from which the later one counts as a repeat.
inline constexpr double REPEAT_WORD_OVERLAP = 0.9;

/// Whether `body` adds nothing to the chain's earlier chunk texts `earlier`.
bool addsNothingNew(std::string_view body, const std::vector<std::string>& earlier);

} // namespace zornes::chunked
