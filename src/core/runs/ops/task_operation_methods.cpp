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

asio::awaitable<Json> retryMethod(std::shared_ptr<engine::ZorneAgentRunner> runner, storage::StorageService& storage,
                                  Sources sources, bool runInFlight, Json params)
{
    auto retrying = retryTask(storage, *runner, sources, core::requireText(params, "runId"),
                              core::requireText(params, "taskId"), runInFlight);
    co_return co_await std::move(retrying);
}

} // namespace

void installTaskOperationMethods(core::MethodRegistry& methods, RunLifecycle& lifecycle,
                                 storage::StorageService& storage, Sources sources, gateway::ModelGateway& gateway,
                                 const engine::ModelDirectory& models, std::function<engine::ZorneSettings()> settings)
{
    auto runner = std::make_shared<engine::ZorneAgentRunner>(gateway, models, std::move(settings), sources);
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
    methods.add("runs.retryTask", [runner, &storage, sources, inFlight](Json params) {
        const bool busy = inFlight(textOr(params, "runId"));
        return retryMethod(runner, storage, sources, busy, std::move(params));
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
