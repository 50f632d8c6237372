/*
 * Copies a plan and swaps its task graph for one tool-enabled task built from the prompt, leaving
 * the plan passed in untouched.
 */
#include "core/runs/tool_run_plan.hpp"

#include "core/foundation/js/utf16_text.hpp"

namespace zornes::runs {

namespace {

constexpr const char* DOER_ROLE = "Doer";

} // namespace

engine::Plan toolRunPlan(const engine::Plan& planned, const std::string& expandedPrompt)
{
    engine::Plan plan = planned;
    auto task = std::make_shared<engine::TaskSpec>();
    task->task_id = EXEC_TASK_ID;
    task->title = js::jsSlice(expandedPrompt, 0, 32);
    task->description = js::jsSlice(expandedPrompt, 0, 500);
    task->inputs.from_user_prompt = true;
    // Must read `planned` before falling back: `front()` on an empty task list is undefined.
    task->execution.agent_role = planned.tasks.empty() ? DOER_ROLE : planned.tasks.front()->execution.agent_role;
    task->execution.allow_tools = true;
    plan.tasks = {task};
    // The copied edges joined the planned tasks, which are no longer in this plan.
    plan.edges.clear();
    return plan;
}

} // namespace zornes::runs
