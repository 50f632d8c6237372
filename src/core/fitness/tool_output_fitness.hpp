#pragma once
// The check run first on artifacts the tool loop produced: a loop cut off at
// its round budget, a raw tool error left in the answer, or announced files
// that were never attached. No verdict when none of these shows; the kind's
// check then decides. Pure; any thread.

#include "core/fitness/verdict.hpp"

#include <optional>

namespace zornes::fitness {

inline constexpr const char* TOOL_OUTPUT_FITNESS = "toolOutputFitness";

std::optional<Verdict> toolOutputFitness(const engine::Artifact& artifact);

} // namespace zornes::fitness
