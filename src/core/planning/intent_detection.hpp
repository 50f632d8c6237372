#pragma once
// `detectIntentMode`: which intent mode a text asks for, by weighted trigger
// phrases found as substrings, with a confidence. Purely lexical; no model,
// no storage. Pure; any thread.

#include "core/foundation/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::planning {

struct IntentDetection {
    /// The best mode's id, or none.
    std::optional<std::string> mode;
    /// 0.1 to 1 with a mode; 0 without.
    double confidence = 0;
};

/// Weight of one trigger phrase: 1 + min(2, ⌊length / 6⌋).
int triggerWeight(std::string_view phrase);

/// One mode's score for a text.
struct IntentScore {
    std::string mode;
    int score = 0;
};

/// The non-zero scores of the text, in table order.
std::vector<IntentScore> scoreIntentModes(std::string_view text);

/// The best-scoring mode of the text; the earlier mode wins ties.
IntentDetection detectIntentMode(std::string_view text);

/// {mode (id or null), confidence}.
Json toJson(const IntentDetection& detection);

} // namespace zornes::planning
