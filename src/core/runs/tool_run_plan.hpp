#pragma once
// The plan a tool run shows: its one execution task. The send handler plans a
// tool request like any other, but the request runs as this single task, so
// the run's live view and graph carry it and none of the planned variants.
#include "core/engine/run_types.hpp"

#include <string>

namespace zornes::runs {

inline constexpr const char* EXEC_TASK_ID = "task-exec-001";

/// `planned` with its tasks and edges replaced by "task-exec-001": the planned
/// role (the Doer), tools allowed, described by the first 500 characters of the
/// expanded prompt and titled by its first 32, as the stored run lists it.
engine::Plan toolRunPlan(const engine::Plan& planned, const std::string& expandedPrompt);

} // namespace zornes::runs
