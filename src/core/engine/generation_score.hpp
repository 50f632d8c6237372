#pragma once
// The score of a graded population and the plateau test between generations:
// which verdicts count (gateable), their pass share, and whether a generation
// improved on the one before. Pure; any thread.

#include "core/foundation/json.hpp"

#include <string>
#include <utility>
#include <vector>

namespace zornes::engine {

/// How much a generation must gain over the one before to go on evolving.
inline constexpr double PLATEAU_MARGIN = 0.02;

/// Whether the verdict stored under `taskId` counts for selection and the score: not the merged
/// document's, and a findings verdict only when it is no skip and its evidence is labelled "evidence-verified".
bool isGateableVerdict(const std::string& taskId, const Json& verdict);

/// pass ÷ (pass + fail) over the gateable verdicts; 0.5 when there is neither.
double generationScore(const std::vector<std::pair<std::string, Json>>& verdictsByTask);

/// The current score exceeds the previous one by more than the margin.
bool improvedOver(double current, double previous, double margin = PLATEAU_MARGIN);

} // namespace zornes::engine
