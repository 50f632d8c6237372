/*
 * Runs the prompts of a shared case table through detectIntentMode and scoreIntentModes and
 * compares mode, confidence and scores with the table, then checks the weight that single trigger
 * phrases carry.
 */
#include "core/planning/intent_detection.hpp"

#include "core/planning/case_table.hpp"

#include <gtest/gtest.h>

namespace zornes::planning {
namespace {

TEST(IntentDetection, SharedCases)
{
    for (const Json& row : testing::loadCases("intent_cases.json")) {
        SCOPED_TRACE(row.at("name").get<std::string>());
        std::string text = row.at("text");
        IntentDetection detection = detectIntentMode(text);
        // A null mode in a row means that no mode may be detected; the confidence is compared in
        // that case as well.
        if (row.at("mode").is_null()) {
            EXPECT_FALSE(detection.mode.has_value());
        } else {
            EXPECT_EQ(detection.mode, row.at("mode").get<std::string>());
        }
        EXPECT_DOUBLE_EQ(detection.confidence, row.at("confidence").get<double>());
        if (row.contains("scores")) {
            Json scores = Json::object();
            for (const IntentScore& entry : scoreIntentModes(text)) {
                scores[entry.mode] = entry.score;
            }
            EXPECT_EQ(scores, row.at("scores"));
        }
    }
}

TEST(IntentDetection, WeightsByPhraseLength)
{
    // The rows put 11 characters ("observabili") at weight 2 and 12 ("agent status") at weight 3.
    // The lower step lies between 5 characters ("chart") and 8 ("parallel").
    const std::pair<const char*, int> rows[] = {
        {"past", 1}, {"chart", 1}, {"parallel", 2}, {"observabili", 2}, {"agent status", 3}, {"why did agent", 3},
    };
    for (const auto& [phrase, weight] : rows) {
        EXPECT_EQ(triggerWeight(phrase), weight) << phrase;
    }
}

} // namespace
} // namespace zornes::planning
