#include "core/runs/run_history_methods.hpp"

#include "core/foundation/method_params.hpp"
#include "core/foundation/storage/store_reader.hpp"
#include "core/runs/run_records.hpp"
#include "core/runs/value_or_throw.hpp"

#include <optional>
#include <vector>

namespace zornes::runs {
namespace {

namespace asio = boost::asio;

/// How often a view-state save is made again over a write that reached the run meanwhile.
constexpr int UI_STATE_ATTEMPTS = 3;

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

CoreError noRun(const std::string& runId)
{
    return CoreError("not_found", "No run with id " + runId);
}

/// The answer of "runs.get" from what storage read: nothing when the run's stored text is damaged.
std::optional<Json> parseRunWithArtifacts(storage::StoredRecord run, const std::vector<std::string>& artifactTexts)
{
    auto parsedRun = storage::parseStoredRecord(storage::Store::Runs, std::move(run));
    if (!parsedRun)
        return std::nullopt;
    Json artifacts = Json::array();
    for (const auto& text : artifactTexts)
        if (auto artifact = storage::parseStoredText(storage::Store::Artifacts, text))
            artifacts.push_back(std::move(*artifact));
    return Json{{"run", std::move(*parsedRun)}, {"artifacts", std::move(artifacts)}};
}

/// The record with the view state, encoded at the revision it was read at; nothing when the run is still
/// being written by its driver or its stored text is damaged.
std::optional<storage::EncodedRecord> withUiState(storage::StoredRecord stored, const Json& uiState)
{
    auto run = storage::parseStoredRecord(storage::Store::Runs, std::move(stored));
    if (!run || isRunning(*run))
        return std::nullopt;
    (*run)["uiState"] = uiState;
    return valueOrThrow(storage::encodeRecord(storage::Store::Runs, *run));
}

} // namespace

void installRunHistoryMethods(core::MethodRegistry& methods, storage::StorageService& storage,
                              RunSummaries& summaries, core::WorkerPool& parser, RunDeleter deleteRun)
{
    if (!deleteRun)
        deleteRun = [&storage](const std::string& runId) { return storage.deleteRun(Json(runId)); };
    methods.add("runs.list", [&summaries, &parser](Json params) -> asio::awaitable<Json> {
        // With a `runId`, that run's summary alone (none when it is gone), so that a reader told of one run's
        // change does not take in a text as long as the whole history.
        std::optional<std::string> only = core::optionalText(core::paramsObject(params, "runs.list"), "runId");
        auto listing = summaries.listOnPool(parser, [only = std::move(only)](const RunSummaries::Entries& entries) {
            Json list = Json::array();
            for (const auto& [order, summary] : entries)
                if (!only || order.second == *only)
                    list.push_back(summary);
            return list;
        });
        co_return co_await std::move(listing);
    });
    methods.add("runs.get", [&storage, &parser](Json params) -> asio::awaitable<Json> {
        std::string runId = requireRunId(params);
        // The record and its artifacts, tens of megabytes in a large run, are read and parsed on the pool; the
        // core hands over only a copy it holds of a run it could not save.
        auto parsing = parser.run([run = valueOrThrow(storage.runToRead(Json(runId))), runId,
                                   database = valueOrThrow(storage.fileToRead())]() mutable -> std::optional<Json> {
            storage::StoreReader reader(database);
            auto stored = valueOrThrow(reader.run(std::move(run)));
            if (!stored)
                return std::nullopt;
            return parseRunWithArtifacts(std::move(*stored), valueOrThrow(reader.artifactTextsOfRun(runId)));
        });
        std::optional<Json> answer = co_await std::move(parsing);
        if (!answer)
            throw noRun(runId);
        co_return std::move(*answer);
    });
    methods.add("runs.saveUiState", [&storage, &parser](Json params) -> asio::awaitable<Json> {
        std::string runId = requireRunId(params);
        auto it = params.find("uiState");
        if (it == params.end() || !it->is_object())
            throw CoreError("bad_request", "invalid params `uiState` for method `runs.saveUiState`: expected an object");
        const Json uiState = toJson(runUiStateFromJson(*it));
        // The record may be megabytes: the pool parses it and makes the text, the core only reads and writes.
        // A write that reached the run meanwhile refuses this one; it is then made again over that write.
        for (int attempt = 0; attempt < UI_STATE_ATTEMPTS; ++attempt) {
            auto stored = valueOrThrow(storage.getStoredRun(Json(runId)));
            if (!stored)
                co_return Json{{"saved", false}};
            auto making = parser.run([stored = std::move(*stored), uiState]() mutable {
                return withUiState(std::move(stored), uiState);
            });
            std::optional<storage::EncodedRecord> record = co_await std::move(making);
            if (!record)
                co_return Json{{"saved", false}};
            auto saved = storage.saveRun(*record);
            if (saved.has_value())
                co_return Json{{"saved", true}};
            if (!storage::staleRevisionOf(saved.error()))
                throw CoreError(saved.error());
        }
        throw CoreError(storage::STALE_REVISION, "The run " + runId + " kept changing; its view state was not saved");
    });
    methods.add("runs.delete", [deleteRun](Json params) -> asio::awaitable<Json> {
        std::string runId = requireRunId(params);
        int deleted = valueOrThrow(deleteRun(runId));
        co_return Json{{"artifactsDeleted", deleted}};
    });
}

} // namespace zornes::runs
