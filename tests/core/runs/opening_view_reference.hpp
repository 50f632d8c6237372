#pragma once
// The opening view of a new run as the screen has always received it, spelled
// out field by field: what the tests compare the view made on a worker with.
#include "core/engine/run_types.hpp"
#include "core/foundation/json.hpp"

namespace zornes::runs::testing {

/// {run_id, plan, taskStates: every task queued under its role, blackboard: {}}.
inline Json expectedOpeningView(const engine::Plan& plan)
{
    Json states = Json::object();
    for (const auto& task : plan.tasks)
        states[task->task_id] = engine::toJson(engine::TaskState{engine::TaskStatus::Queued, 0, task->execution.agent_role, {}});
    return Json{{"run_id", plan.run_id}, {"plan", engine::toJson(plan)}, {"taskStates", std::move(states)},
                {"blackboard", Json::object()}};
}

} // namespace zornes::runs::testing
