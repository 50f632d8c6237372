/*
 * Binds the run operations to method names: each handler checks its required parameters, calls the
 * lifecycle or a task operation, and wraps the result as JSON. Continuing and evolving go to
 * RunLifecycle; the operations on tasks get a TaskOperationScope made anew for the call, which
 * carries storage, the engine service, the stored retries and the lifecycle's record callbacks.
 * Refusals leave as exceptions, except that the downstream check answers with a banner and
 * evolving can answer with a notice.
 */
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

// Answers once the run has been handed to the driver; it does not wait for the run to end.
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

asio::awaitable<Json> retryMethod(TaskOperationScope scope, Sources sources, Json params)
{
    std::string runId = core::requireText(params, "runId");
    auto retrying = retryTask(scope, sources, runId, core::requireText(params, "taskId"));
    co_return co_await std::move(retrying);
}

} // namespace

// The handlers keep references to the lifecycle, storage and host, so all three must outlive the
// registry's use of them.
void installTaskOperationMethods(core::MethodRegistry& methods, RunLifecycle& lifecycle,
                                 storage::StorageService& storage, Sources sources, engine::EngineHost& host)
{
    // Made per request because runInFlight is read at that moment and does not follow later
    // changes. The callbacks copy the run id, so they stay valid through a retry that suspends.
    auto scopeOf = [&lifecycle, &storage, &host](const std::string& runId) {
        return TaskOperationScope{
            storage, host.service(), lifecycle.storedRetries(), lifecycle.runsInFlight().contains(runId),
            [&lifecycle, runId](const ArtifactRecord& record) { lifecycle.keepOperationRecord(runId, record); },
            [&lifecycle, runId](const std::vector<std::string>& ids) { lifecycle.forgetOperationRecords(runId, ids); }};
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
    // The scope needs the id before the coroutine starts, so it is read leniently here;
    // retryMethod then refuses a request without it.
    methods.add("runs.retryTask", [sources, scopeOf](Json params) {
        return retryMethod(scopeOf(textOr(params, "runId")), sources, std::move(params));
    });
    methods.add("runs.resetTask", [sources, scopeOf](Json params) -> asio::awaitable<Json> {
        std::string runId = core::requireText(params, "runId");
        auto deleted = resetTask(scopeOf(runId), runId, core::requireText(params, "taskId"), sources.nowMillis());
        co_return Json{{"deletedArtifactIds", Json(deleted)}};
    });
    methods.add("runs.resetDownstreamCheck", [scopeOf](Json params) -> asio::awaitable<Json> {
        std::string runId = core::requireText(params, "runId");
        TaskOperationView view = taskOperationView(scopeOf(runId), runId);
        DownstreamReset plan = planDownstreamReset(view.plan, view.taskStates, core::requireText(params, "taskId"));
        if (plan.banner)
            co_return Json{{"banner", *plan.banner}};
        co_return Json{{"taskIds", Json(plan.taskIds)}, {"question", plan.question}};
    });
    // The list is worked out again from the current state; the answer of an earlier check is not
    // taken as input.
    methods.add("runs.resetDownstream", [sources, scopeOf](Json params) -> asio::awaitable<Json> {
        std::string runId = core::requireText(params, "runId");
        co_return Json{{"notice", resetDownstream(scopeOf(runId), runId, core::requireText(params, "taskId"),
                                                  sources.nowMillis())}};
    });
    methods.add("runs.changeModel", [sources, scopeOf](Json params) -> asio::awaitable<Json> {
        std::string runId = core::requireText(params, "runId");
        changeTaskModel(scopeOf(runId), runId, core::requireText(params, "taskId"), core::optionalText(params, "modelId"),
                        sources.nowMillis());
        co_return Json::object();
    });
    methods.add("runs.togglePin", [&storage, sources](Json params) -> asio::awaitable<Json> {
        co_return Json{{"artifact", togglePin(storage, core::requireText(params, "artifactId"), sources.nowMillis())}};
    });
}

} // namespace zornes::runs
