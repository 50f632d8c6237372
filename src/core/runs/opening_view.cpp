#include "core/runs/opening_view.hpp"

#include "core/engine/live_run_view.hpp"

namespace zornes::runs {

Json openingView(const engine::Plan& plan)
{
    engine::TaskStateMap states;
    for (const auto& task : plan.tasks)
        states.emplace_back(task->task_id, engine::TaskState{engine::TaskStatus::Queued, 0, task->execution.agent_role, {}});
    engine::Blackboard empty;
    engine::LiveRunView view{plan.run_id, &plan, std::move(states), &empty, {}};
    return engine::toJson(view);
}

boost::asio::awaitable<Json> openingViewOnPool(core::WorkerPool& pool, const engine::Plan& plan)
{
    auto making = pool.run([&plan] { return openingView(plan); });
    Json view = co_await std::move(making);
    co_return view;
}

} // namespace zornes::runs
