#include "core/runs/ops/task_operation_methods.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/method_params.hpp"
#include "core/runs/ops/run_picture.hpp"
#include "core/runs/ops/task_operations.hpp"
#include "core/runs/run_snapshot.hpp"
#include "core/runs/value_or_throw.hpp"

namespace zornes::runs {

namespace asio = boost::asio;

namespace {

asio::awaitable<Json> continueMethod(RunLifecycle& lifecycle, Json params)
{
    std::string runId = core::requireText(params, "runId");
    auto continuing = lifecycle.continueRun(runId);
    co_await std::move(continuing);
    co_return Json{{"runId", runId}};
}

asio::awaitable<Json> evolveMethod(RunLifecycle& lifecycle, Json params)
{
    auto evolving = lifecycle.evolveChampions(core::requireText(params, "runId"));
    co_return co_await std::move(evolving);
}

asio::awaitable<Json> retryMethod(engine::EngineHost& host, storage::StorageService& storage, Sources sources,
                                  bool runInFlight, Json params)
{
    std::string runId = core::requireText(params, "runId");
    std::string taskId = core::requireText(params, "taskId");
    // The retry answers "runs.cancel" of its run while it runs (a retry beside it shares its signal).
    CancelSignal signal = host.activeRun(runId);
    const bool tracked = !signal;
    if (tracked) {
        signal = CancelSource::create();
        host.trackRun(runId, signal);
    }
    std::exception_ptr failure;
    Json answer;
    try {
        auto retrying = retryTask(storage, host.service(), sources, runId, taskId, runInFlight, signal);
        answer = co_await std::move(retrying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (tracked && host.activeRun(runId) == signal)
        host.untrackRun(runId);
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

} // namespace

void installTaskOperationMethods(core::MethodRegistry& methods, RunLifecycle& lifecycle,
                                 storage::StorageService& storage, Sources sources, engine::EngineHost& host)
{
    auto inFlight = [&lifecycle](const std::string& runId) {
        return lifecycle.inFlight() && textOr(lifecycle.state(), "activeRunId") == runId;
    };
    methods.add("runs.resumeAudit", [&storage](Json params) -> asio::awaitable<Json> {
        co_return toJson(resumeAuditOf(requireRunRecord(storage, core::requireText(params, "runId"))));
    });
    methods.add("runs.continue", [&lifecycle](Json params) {
        return continueMethod(lifecycle, std::move(params));
    });
    methods.add("runs.evolve", [&lifecycle](Json params) {
        return evolveMethod(lifecycle, std::move(params));
    });
    methods.add("runs.retryTask", [&host, &storage, sources, inFlight](Json params) {
        const bool busy = inFlight(textOr(params, "runId"));
        return retryMethod(host, storage, sources, busy, std::move(params));
    });
    methods.add("runs.resetTask", [&storage, sources, inFlight](Json params) -> asio::awaitable<Json> {
        std::string runId = core::requireText(params, "runId");
        auto deleted = resetTask(storage, runId, core::requireText(params, "taskId"), inFlight(runId), sources.nowMillis());
        Json ids = Json::array();
        for (const auto& id : deleted)
            ids.push_back(id);
        co_return Json{{"deletedArtifactIds", std::move(ids)}};
    });
    methods.add("runs.resetDownstreamCheck", [&storage](Json params) -> asio::awaitable<Json> {
        RunRecord run = requireRunRecord(storage, core::requireText(params, "runId"));
        DownstreamReset plan = planDownstreamReset(run.plan, run.taskStates, core::requireText(params, "taskId"));
        if (plan.banner)
            co_return Json{{"banner", *plan.banner}};
        Json ids = Json::array();
        for (const auto& id : plan.taskIds)
            ids.push_back(id);
        co_return Json{{"taskIds", std::move(ids)}, {"question", plan.question}};
    });
    methods.add("runs.resetDownstream", [&storage, sources, inFlight](Json params) -> asio::awaitable<Json> {
        std::string runId = core::requireText(params, "runId");
        co_return Json{{"notice", resetDownstream(storage, runId, core::requireText(params, "taskId"), inFlight(runId),
                                                  sources.nowMillis())}};
    });
    methods.add("runs.changeModel", [&storage, inFlight](Json params) -> asio::awaitable<Json> {
        std::string runId = core::requireText(params, "runId");
        changeTaskModel(storage, runId, core::requireText(params, "taskId"), core::optionalText(params, "modelId"),
                        inFlight(runId));
        co_return Json::object();
    });
    methods.add("runs.togglePin", [&storage, sources](Json params) -> asio::awaitable<Json> {
        co_return Json{{"artifact", togglePin(storage, core::requireText(params, "artifactId"), sources.nowMillis())}};
    });
}

} // namespace zornes::runs
