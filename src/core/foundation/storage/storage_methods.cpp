#include "core/foundation/storage/storage_methods.hpp"

#include "core/foundation/method_params.hpp"
#include "core/foundation/storage/store_reader.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

namespace zornes::storage {

namespace {

/// Reads of the other runs' figures a chunked delete makes before it gives up the pool for the core.
constexpr int MARKOVIAN_DELETE_ATTEMPTS = 3;

using SyncMethod = std::function<Json(const Json& params)>;

/// Storage calls never wait, so a method is a plain function run inside a coroutine.
void addSync(core::MethodRegistry& methods, const std::string& name, SyncMethod body)
{
    methods.add(name, [body = std::move(body)](Json params) -> boost::asio::awaitable<Json> { co_return body(params); });
}

template <class T>
T valueOf(Result<T> result)
{
    if (result.has_error())
        throw CoreError(result.error());
    return std::move(*result);
}

Json answer(const Result<void>& result)
{
    if (result.has_error())
        throw CoreError(result.error());
    return nullptr;
}

Json answer(Result<MaybeRecord> result)
{
    auto record = valueOf(std::move(result));
    return record ? std::move(*record) : Json(nullptr);
}

Json answer(Result<Records> result)
{
    Json list = Json::array();
    for (auto& record : valueOf(std::move(result)))
        list.push_back(std::move(record));
    return list;
}

/// A required parameter; its absence answers "bad_request" naming it.
const Json& param(const Json& params, const char* name)
{
    return core::requireValue(params, name);
}

/// A required key parameter: a text or a number.
const Json& keyParam(const Json& params, const char* name)
{
    const Json& key = param(params, name);
    if (!key.is_string() && !key.is_number())
        core::badParam(name, "must be a text or a number");
    return key;
}

std::string textParam(const Json& params, const char* name)
{
    return core::requireText(params, name, core::EmptyText::Allowed);
}

using SaveFn = Result<void> (StorageService::*)(const Json&);
using GetFn = Result<MaybeRecord> (StorageService::*)(const Json&);
using ListFn = Result<Records> (StorageService::*)();
using DeleteFn = Result<void> (StorageService::*)(const Json&);

/// The plain methods of one store: {record} saves, {key} gets and deletes, no params lists.
struct StoreMethods {
    const char* save = nullptr;
    SaveFn saveFn = nullptr;
    const char* get = nullptr;
    GetFn getFn = nullptr;
    const char* list = nullptr;
    ListFn listFn = nullptr;
    const char* remove = nullptr;
    DeleteFn removeFn = nullptr;
    const char* keyName = "id";
};

void addStore(core::MethodRegistry& methods, StorageService& s, const StoreMethods& m)
{
    const std::string prefix = "storage.";
    if (m.save != nullptr)
        addSync(methods, prefix + m.save, [&s, fn = m.saveFn](const Json& p) { return answer((s.*fn)(param(p, "record"))); });
    if (m.get != nullptr)
        addSync(methods, prefix + m.get,
            [&s, fn = m.getFn, key = m.keyName](const Json& p) { return answer((s.*fn)(keyParam(p, key))); });
    if (m.list != nullptr)
        addSync(methods, prefix + m.list, [&s, fn = m.listFn](const Json&) { return answer((s.*fn)()); });
    if (m.remove != nullptr)
        addSync(methods, prefix + m.remove,
            [&s, fn = m.removeFn, key = m.keyName](const Json& p) { return answer((s.*fn)(keyParam(p, key))); });
}

/// The chunked history holds every chunk's text (tens of MB): the pool reads and parses it through a
/// connection of its own, newest first.
boost::asio::awaitable<Json> listMarkovianRuns(StorageService& storage, core::WorkerPool& parser)
{
    auto listing = parser.run([database = valueOf(storage.fileToRead())] {
        Json list = Json::array();
        for (auto& run : valueOf(StoreReader(database).newestFirst(Store::MarkovianHistory)))
            list.push_back(std::move(run));
        return list;
    });
    co_return co_await std::move(listing);
}

/// The delete rebuilds the statistics from the other runs' figures, which the pool reads; the core then
/// deletes and writes the statistics in one transaction, unless a write reached the store meanwhile, when
/// the figures are read again. A history that keeps moving is rebuilt on the core, where nothing interleaves.
boost::asio::awaitable<Json> deleteMarkovianRun(StorageService& storage, core::WorkerPool& parser, Json id)
{
    const std::filesystem::path database = valueOf(storage.fileToRead());
    for (int attempt = 0; attempt < MARKOVIAN_DELETE_ATTEMPTS; ++attempt) {
        const uint64_t readAt = storage.revision(Store::MarkovianHistory);
        auto reading = parser.run([database, id] {
            return valueOf(StoreReader(database).markovianFigures(id));
        });
        std::vector<RunFigures> rest = co_await std::move(reading);
        if (valueOf(storage.deleteMarkovianRunOver(id, rest, readAt)))
            co_return nullptr;
    }
    co_return answer(storage.deleteMarkovianRun(id));
}

} // namespace

void installStorageMethods(core::MethodRegistry& methods, StorageService& storage, KeyValueStore& settings,
                           core::WorkerPool& parser)
{
    using S = StorageService;
    const std::vector<StoreMethods> stores{
        {nullptr, nullptr, "getRun", &S::getRun, "getRuns", &S::getRuns},
        {nullptr, nullptr, "getArtifact", &S::getArtifact, "getAllArtifacts", &S::getAllArtifacts, "deleteArtifact",
            &S::deleteArtifact},
        {"saveMemory", &S::saveMemory, nullptr, nullptr, "getMemories", &S::getMemories, "deleteMemory",
            &S::deleteMemory},
        {"saveAuditEntry", &S::saveAuditEntry, nullptr, nullptr, "getAuditEntries", &S::getAuditEntries},
        {"saveConflict", &S::saveConflict, nullptr, nullptr, "getConflicts", &S::getConflicts, "deleteConflict",
            &S::deleteConflict},
        {"saveMarkovianRun", &S::saveMarkovianRun, "getMarkovianRun", &S::getMarkovianRun},
        {"saveSchedule", &S::saveSchedule, "getSchedule", &S::getSchedule, "getSchedules", &S::getSchedules,
            "deleteSchedule", &S::deleteSchedule, "scheduleId"},
        {"saveMission", &S::saveMission, "getMission", &S::getMission, "getMissions", &S::getMissions,
            "deleteMission", &S::deleteMission},
        {"saveProject", &S::saveProject, nullptr, nullptr, "getProjects", &S::getProjects},
        {"bumpMarkovianStats", &S::bumpMarkovianStats},
    };
    for (const auto& store : stores)
        addStore(methods, storage, store);
    // A run or an artifact is saved over the revision it was read at; the answer is its new revision.
    addSync(methods, "storage.saveRun", [&storage](const Json& p) {
        return Json{{REVISION_FIELD, valueOf(storage.saveRun(param(p, "record")))}};
    });
    addSync(methods, "storage.saveArtifact", [&storage](const Json& p) {
        return Json{{REVISION_FIELD, valueOf(storage.saveArtifact(param(p, "record")))}};
    });

    methods.add("storage.getMarkovianRuns",
                [&storage, &parser](Json) { return listMarkovianRuns(storage, parser); });
    methods.add("storage.deleteMarkovianRun", [&storage, &parser](Json params) {
        return deleteMarkovianRun(storage, parser, keyParam(params, "id"));
    });

    addSync(methods, "storage.deleteRun", [&storage](const Json& p) {
        return Json{{"artifactsDeleted", valueOf(storage.deleteRun(keyParam(p, "id")))}};
    });
    addSync(methods, "storage.getArtifactsByRun",
        [&storage](const Json& p) { return answer(storage.getArtifactsByRun(textParam(p, "runId"))); });
    addSync(methods, "storage.clearMemories", [&storage](const Json&) { return answer(storage.clearMemories()); });
    addSync(methods, "storage.pruneAuditEntries", [&storage](const Json& p) {
        param(p, "keep");
        const double keep = *core::optionalNumber(p, "keep");
        // Any count beyond the largest safe integer keeps everything.
        const double count = std::clamp(std::floor(keep), -1.0, 9007199254740991.0);
        return Json(valueOf(storage.pruneAuditEntries(static_cast<int64_t>(count))));
    });
    addSync(methods, "storage.clearMarkovianHistory",
        [&storage](const Json&) { return answer(storage.clearMarkovianHistory()); });
    addSync(methods, "storage.getCumulativeStats",
        [&storage](const Json&) { return storage.getCumulativeStats().toJson(); });
    addSync(methods, "storage.recomputeMarkovianStats",
        [&storage](const Json&) { return answer(storage.recomputeMarkovianStats()); });
    addSync(methods, "storage.importAll",
        [&storage](const Json& p) { return answer(storage.importAll(param(p, "bundle"))); });
    addSync(methods, "storage.writeStatus", [&storage](const Json&) {
        const auto& problem = storage.writeFailure();
        return Json{{"writable", !problem && !storage.failure()},
                    {"problem", problem ? Json(problem->message) : Json(nullptr)}};
    });

    addSync(methods, "kv.get", [&settings](const Json& p) {
        auto value = settings.get(textParam(p, "key"));
        return value ? Json(*value) : Json(nullptr);
    });
    addSync(methods, "kv.set", [&settings](const Json& p) {
        const std::string key = textParam(p, "key");
        if (!settings.set(key, textParam(p, "value")))
            throw CoreError("storage_unavailable", "The setting " + key + " could not be written");
        return Json(nullptr);
    });
    addSync(methods, "kv.remove", [&settings](const Json& p) {
        const std::string key = textParam(p, "key");
        if (!settings.remove(key))
            throw CoreError("storage_unavailable", "The setting " + key + " could not be removed");
        return Json(nullptr);
    });
}

} // namespace zornes::storage
