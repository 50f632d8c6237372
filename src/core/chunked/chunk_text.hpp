#pragma once
// Reading a chunk's raw reply: its control markers (state and final), the
// state block it carries forward, the cleaned text shown to the user, and the
// text helpers of the carry-over (token estimate, budget cut, heuristic and
// tail states, the fenced-code summary). Lengths count UTF-16 units, as the
// page does. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::chunked {

inline constexpr std::array<std::string_view, 4> STATE_MARKERS{"[STATE_CHECKPOINT]", "[STATE]", "@@@STATE@@@",
                                                               "---STATE---"};
inline constexpr std::array<std::string_view, 4> FINAL_MARKERS{"[TASK_COMPLETE]", "[FINAL]", "@@@FINAL@@@",
                                                               "---FINAL---"};
/// Removed wherever they stand.
inline constexpr std::array<std::string_view, 3> CLOSING_TAGS{"@@@END_STATE@@@", "[/STATE]", "[/STATE_CHECKPOINT]"};
/// Removed from cleaned chunk text as well.
inline constexpr std::array<std::string_view, 2> FINAL_CLOSING_TAGS{"[/FINAL]", "[/TASK_COMPLETE]"};

/// JavaScript's trim, done in place for the ASCII white space around long texts
/// (the whole text is only rescanned when a non-ASCII character stands at an edge).
std::string trimText(std::string text);

/// ⌈characters ÷ 4⌉; 0 for an empty text.
int64_t estimateTokens(std::string_view text);

/// Whether any final marker occurs in the reply.
bool hasFinalMarker(std::string_view raw);

/// The text after the last occurrence of the first state marker that occurs, cut
/// before the final markers, without closing tags, trimmed; nothing without a state marker.
std::optional<std::string> extractStateBlock(std::string_view raw);

/// The reply without markers and closing tags, with the content of "System:",
/// "Internal:" and "DEBUG:" lines removed (their line breaks stay), trimmed.
std::string cleanChunkText(std::string_view raw);

/// The cleaned text of the reply before its first state or final marker: the
/// chunk's own output without the carried state, for artifacts that are not prose.
std::string chunkBodyText(std::string_view raw);

/// Unchanged within `budget` tokens; otherwise cut to budget × 4 characters, back to
/// its last space, trimmed and ended with "…".
std::string cutToBudget(std::string_view text, int64_t budget);

/// Conclusion-like lines of the reply (or, with fewer than two, single-sentence
/// lines too), the first five joined by "; " and cut to the budget; nothing when none.
std::optional<std::string> heuristicState(std::string_view raw, int64_t budget);

/// The reply's last words whose lengths plus one reach budget × 4 characters
/// (the word that reaches it is included), joined by spaces.
std::string tailState(std::string_view raw, int64_t budget);

/// "n× language (~t tokens)" per language of the fenced code blocks, in order of
/// first appearance, joined by ", "; nothing when the text has no fenced block.
std::optional<std::string> codeArtifactSummary(std::string_view text);

} // namespace zornes::chunked
