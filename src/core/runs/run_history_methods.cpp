#include "core/runs/run_history_methods.hpp"

#include "core/foundation/method_params.hpp"
#include "core/runs/run_records.hpp"
#include "core/runs/value_or_throw.hpp"

#include <algorithm>

namespace zornes::runs {
namespace {

namespace asio = boost::asio;

std::string requireRunId(const Json& params)
{
    return core::requireText(params, "runId");
}

/// A run still being written by its driver keeps no view state; the driver's own writes win.
bool isRunning(const Json& run)
{
    auto it = run.find("status");
    return it != run.end() && it->is_string() && (*it == "executing" || *it == "planning");
}

double createdAt(const Json& run)
{
    auto it = run.find("createdAt");
    return it != run.end() && it->is_number() ? it->get<double>() : 0.0;
}

} // namespace

void installRunHistoryMethods(core::MethodRegistry& methods, storage::StorageService& storage, RunDeleter deleteRun)
{
    if (!deleteRun)
        deleteRun = [&storage](const std::string& runId) { return storage.deleteRun(Json(runId)); };
    methods.add("runs.list", [&storage](Json) -> asio::awaitable<Json> {
        auto runs = valueOrThrow(storage.getRuns());
        std::stable_sort(runs.begin(), runs.end(),
                         [](const Json& a, const Json& b) { return createdAt(a) > createdAt(b); });
        Json list = Json::array();
        for (auto& run : runs)
            list.push_back(std::move(run));
        co_return list;
    });
    methods.add("runs.get", [&storage](Json params) -> asio::awaitable<Json> {
        std::string runId = requireRunId(params);
        auto run = valueOrThrow(storage.getRun(Json(runId)));
        if (!run)
            throw CoreError("not_found", "No run with id " + runId);
        Json artifacts = Json::array();
        for (auto& artifact : valueOrThrow(storage.getArtifactsByRun(runId)))
            artifacts.push_back(std::move(artifact));
        co_return Json{{"run", std::move(*run)}, {"artifacts", std::move(artifacts)}};
    });
    methods.add("runs.saveUiState", [&storage](Json params) -> asio::awaitable<Json> {
        std::string runId = requireRunId(params);
        auto it = params.find("uiState");
        if (it == params.end() || !it->is_object())
            throw CoreError("bad_request", "invalid params `uiState` for method `runs.saveUiState`: expected an object");
        // Read afresh so that a write made meanwhile (a pin, a rename) is kept.
        auto run = valueOrThrow(storage.getRun(Json(runId)));
        if (!run || isRunning(*run))
            co_return Json{{"saved", false}};
        (*run)["uiState"] = toJson(runUiStateFromJson(*it));
        valueOrThrow(storage.saveRun(*run));
        co_return Json{{"saved", true}};
    });
    methods.add("runs.delete", [deleteRun](Json params) -> asio::awaitable<Json> {
        std::string runId = requireRunId(params);
        int deleted = valueOrThrow(deleteRun(runId));
        co_return Json{{"artifactsDeleted", deleted}};
    });
}

} // namespace zornes::runs
