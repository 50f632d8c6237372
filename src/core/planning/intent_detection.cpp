#include "core/planning/intent_detection.hpp"

#include "core/planning/intent_modes.hpp"
#include "core/planning/text_rules.hpp"

#include <algorithm>
#include <vector>

namespace zornes::planning {

namespace {

/// The triggers of every mode, lower-cased once, in table order.
const std::vector<std::vector<std::string>>& foldedTriggers()
{
    static const auto folded = [] {
        std::vector<std::vector<std::string>> all;
        for (const IntentMode& mode : INTENT_MODES().modes) {
            std::vector<std::string> triggers;
            for (const std::string& trigger : mode.triggers) {
                triggers.push_back(lowerForMatching(trigger));
            }
            all.push_back(std::move(triggers));
        }
        return all;
    }();
    return folded;
}

} // namespace

int triggerWeight(std::string_view phrase)
{
    // Triggers are ASCII, so bytes are characters.
    return 1 + std::min<int>(2, static_cast<int>(phrase.size() / 6));
}

std::vector<IntentScore> scoreIntentModes(std::string_view text)
{
    // A blank text holds no trigger (none is blank), so it needs no check of its own.
    std::string folded = lowerForMatching(text);
    const auto& modes = INTENT_MODES().modes;
    const auto& triggers = foldedTriggers();
    std::vector<IntentScore> scores;
    for (size_t m = 0; m < modes.size(); ++m) {
        int score = 0;
        for (const std::string& trigger : triggers[m]) {
            if (folded.find(trigger) != std::string::npos) {
                score += triggerWeight(trigger);
            }
        }
        if (score > 0) {
            scores.push_back({modes[m].id, score});
        }
    }
    return scores;
}

IntentDetection detectIntentMode(std::string_view text)
{
    std::vector<IntentScore> scores = scoreIntentModes(text);
    const IntentScore* best = nullptr;
    int total = 0;
    for (const IntentScore& entry : scores) {
        total += entry.score;
        // A later mode takes over only with a strictly higher score.
        if (best == nullptr || entry.score > best->score) {
            best = &entry;
        }
    }
    if (best == nullptr) {
        return {};
    }
    double confidence = std::clamp(static_cast<double>(best->score) / total, 0.1, 1.0);
    return {best->mode, confidence};
}

Json toJson(const IntentDetection& detection)
{
    return Json{{"mode", detection.mode ? Json(*detection.mode) : Json(nullptr)},
                {"confidence", detection.confidence}};
}

} // namespace zornes::planning
