#include "core/runs/ops/task_operation_methods.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/method_params.hpp"
#include "core/runs/ops/run_picture.hpp"
#include "core/runs/ops/task_operations.hpp"
#include "core/runs/run_snapshot.hpp"
#include "core/runs/value_or_throw.hpp"

#include <map>
#include <memory>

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

/// "runs.cancel" of a run not in flight reaches its retries through one source tracked while any of
/// them runs; each retry runs under its own child of it.
class StoredRunRetries {
public:
    explicit StoredRunRetries(engine::EngineHost& host) : m_host(host) {}

    /// The source for a retry of this run, or null when the run is in flight (its own source serves).
    CancelSignal enter(const std::string& runId)
    {
        auto it = m_runs.find(runId);
        if (it == m_runs.end()) {
            if (m_host.activeRun(runId))
                return nullptr;
            it = m_runs.emplace(runId, Entry{CancelSource::create(), 0}).first;
            m_host.trackRun(runId, it->second.source);
        }
        ++it->second.retries;
        return it->second.source;
    }

    void leave(const std::string& runId)
    {
        auto it = m_runs.find(runId);
        if (it == m_runs.end() || --it->second.retries > 0)
            return;
        if (m_host.activeRun(runId) == it->second.source)
            m_host.untrackRun(runId);
        m_runs.erase(it);
    }

private:
    struct Entry {
        CancelSignal source;
        int retries = 0;
    };
    engine::EngineHost& m_host;
    std::map<std::string, Entry> m_runs;
};

asio::awaitable<Json> retryMethod(engine::EngineHost& host, StoredRunRetries& retries, TaskOperationScope scope,
                                  Sources sources, Json params)
{
    std::string runId = core::requireText(params, "runId");
    std::string taskId = core::requireText(params, "taskId");
    CancelSignal stored = retries.enter(runId);
    std::exception_ptr failure;
    Json answer;
    try {
        auto retrying = retryTask(scope, sources, runId, taskId, stored ? stored : host.activeRun(runId));
        answer = co_await std::move(retrying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stored)
        retries.leave(runId);
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

} // namespace

void installTaskOperationMethods(core::MethodRegistry& methods, RunLifecycle& lifecycle,
                                 storage::StorageService& storage, Sources sources, engine::EngineHost& host)
{
    auto scopeOf = [&lifecycle, &storage, &host](const std::string& runId) {
        return TaskOperationScope{
            storage, host.service(), lifecycle.runsInFlight().contains(runId),
            [&lifecycle, runId](const ArtifactRecord& record) { lifecycle.keepOperationRecord(runId, record); },
            [&lifecycle, runId](const std::vector<std::string>& ids) { lifecycle.forgetOperationRecords(runId, ids); }};
    };
    auto retries = std::make_shared<StoredRunRetries>(host);
    methods.add("runs.resumeAudit", [&storage](Json params) -> asio::awaitable<Json> {
        co_return toJson(resumeAuditOf(requireRunRecord(storage, core::requireText(params, "runId"))));
    });
    methods.add("runs.continue", [&lifecycle](Json params) {
        return continueMethod(lifecycle, std::move(params));
    });
    methods.add("runs.evolve", [&lifecycle](Json params) {
        return evolveMethod(lifecycle, std::move(params));
    });
    methods.add("runs.retryTask", [&host, retries, sources, scopeOf](Json params) {
        return retryMethod(host, *retries, scopeOf(textOr(params, "runId")), sources, std::move(params));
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
