#pragma once
// What a run takes from the library and gives back to it: the texts of the
// enabled skills bound to the prompt's intent, the skill catalogue for the
// mention pool, the insight bias of a new run, and the insight record of a
// finished one. Each works without its service (tests that build none).
// Core thread only.

#include "core/engine/run_types.hpp"
#include "core/foundation/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::library {
class InsightLedger;
class SkillsService;
} // namespace zornes::library

namespace zornes::runs {

/// The texts of the enabled skills whose intent is the one detected in the prompt.
std::vector<std::string> intentSkillTexts(library::SkillsService* skills, const std::string& prompt);

/// Every skill, for the mention pool.
std::vector<Json> mentionableSkills(library::SkillsService* skills);

/// The ledger's bias for the prompt in the mode when the setting is on (logged when present).
std::optional<Json> insightBiasFor(library::InsightLedger* insights, bool enabled, const std::string& prompt,
                                   const std::string& mode);

/// Records the finished run in the ledger; a failure is logged and ignored.
void recordRunInsight(library::InsightLedger* insights, const std::string& runId, const std::string& prompt,
                      const std::string& mode, const engine::RunResult& result);

} // namespace zornes::runs
