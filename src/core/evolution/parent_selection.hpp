#pragma once
// Parent selection for the next generation: the best graded variants of the
// dominant artifact kind, ranked by verdict and strength, and the one-line
// fitness summary a parent carries into breeding. Pure; any thread.

#include "core/engine/run_types.hpp"

#include <string>
#include <utility>
#include <vector>

namespace zornes::evolution {

/// Verdicts by task id, in the verifier's order.
using VerdictMap = std::vector<std::pair<std::string, Json>>;

struct EliteEntry {
    std::string taskId;
    Json verdict;
    std::string kind;
};

/// The verdicts of tasks whose artifact is not a chunked chain cut short
/// (`markovianIncomplete`): such a chain never reached its end, so it breeds nothing.
VerdictMap withoutCutChains(const VerdictMap& verdicts, const engine::Blackboard* blackboard);

/// Up to max(1, k) passing or skipped gateable verdicts of the kind with the most candidates
/// (ties to the name that sorts first), best first: pass before skip, stronger first, then by task id.
std::vector<EliteEntry> selectElites(const VerdictMap& verdicts, const engine::Plan& plan, int64_t k);

/// "passed " + evaluator (+ " — " + detail), "ungated (" + evaluator + ": " + reason + ")" or "failed (" + reason + ")".
std::string verdictFitnessSummary(const Json& verdict);

} // namespace zornes::evolution
