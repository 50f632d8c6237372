#include "core/runs/workspace/import_collisions.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/storage/record_table.hpp"

namespace zornes::runs {

namespace {

using storage::Store;

/// The kinds whose ids are checked against local ones: the archive's list, its map and its local ids.
struct CollisionKind {
    const char* list;
    std::map<std::string, std::string> ImportRemap::*remap;
    std::set<std::string> LocalIds::*local;
    Store store;
};
constexpr CollisionKind COLLISION_KINDS[] = {
    {"runs", &ImportRemap::runs, &LocalIds::runs, Store::Runs},
    {"artifacts", &ImportRemap::artifacts, &LocalIds::artifacts, Store::Artifacts},
    {"schedules", &ImportRemap::schedules, &LocalIds::schedules, Store::ZorneSchedules},
    {"missions", &ImportRemap::missions, &LocalIds::missions, Store::Missions},
    {"memories", &ImportRemap::memories, &LocalIds::memories, Store::Memories},
    {"markovianHistory", &ImportRemap::markovian, &LocalIds::markovian, Store::MarkovianHistory},
    {"auditLog", &ImportRemap::audit, &LocalIds::audit, Store::HmemAudit},
    {"conflicts", &ImportRemap::conflicts, &LocalIds::conflicts, Store::HmemConflicts},
};

/// Rewrites `record[key]` through the map when it holds a text found there.
void remapField(Json& record, const char* key, const std::map<std::string, std::string>& map)
{
    auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return;
    if (auto found = map.find(it->get<std::string>()); found != map.end())
        *it = found->second;
}

void remapList(Json& record, const char* key, const std::map<std::string, std::string>& map)
{
    auto it = record.find(key);
    if (it == record.end() || !it->is_array())
        return;
    for (Json& entry : *it)
        if (entry.is_string())
            if (auto found = map.find(entry.get<std::string>()); found != map.end())
                entry = found->second;
}

std::set<std::string> idsOf(const Json& list, const char* key)
{
    std::set<std::string> ids;
    for (const Json& record : list)
        if (auto id = textField(record, key))
            ids.insert(*id);
    return ids;
}

bool known(const std::string& id, const std::set<std::string>& archive, const std::set<std::string>& local)
{
    return archive.contains(id) || local.contains(id);
}

} // namespace

Result<LocalIds> readLocalIds(storage::StorageService& storage)
{
    LocalIds local;
    for (const CollisionKind& kind : COLLISION_KINDS) {
        auto keys = storage::listKeyTexts(storage.database(), kind.store);
        if (keys.has_error())
            return keys.error();
        (local.*kind.local).insert(keys->begin(), keys->end());
    }
    return local;
}

ImportCollisions detectImportCollisions(const Json& archive, const LocalIds& local, const std::string& fallbackTag)
{
    ImportCollisions out;
    std::string tag = js::jsSlice(textOr(archive, "exportId", fallbackTag), 0, 8);
    for (const CollisionKind& kind : COLLISION_KINDS) {
        auto& map = out.remap.*kind.remap;
        const auto& ids = local.*kind.local;
        for (const Json& record : listAt(archive, kind.list)) {
            std::string id = textOr(record, archiveKeyField(kind.list));
            if (!ids.contains(id) || map.contains(id))
                continue;
            for (int64_t k = 0;; ++k) {
                std::string candidate = id + "__imp-" + tag + (k > 0 ? "-" + std::to_string(k) : "");
                if (!ids.contains(candidate)) {
                    map[id] = candidate;
                    break;
                }
            }
            ++out.collisions;
        }
    }
    return out;
}

Json applyImportRemap(Json archive, const ImportRemap& remap, const LocalIds& local)
{
    std::set<std::string> archiveRuns;
    for (const Json& run : listAt(archive, "runs"))
        if (auto id = textField(run, "id"))
            archiveRuns.insert(*id);
    auto each = [&archive](const char* list, const auto& change) {
        auto it = archive.find(list);
        if (it != archive.end() && it->is_array())
            for (Json& record : *it)
                if (record.is_object())
                    change(record);
    };
    each("runs", [&](Json& r) { remapField(r, "id", remap.runs); });
    each("artifacts", [&](Json& r) {
        remapField(r, "id", remap.artifacts);
        auto meta = r.find("metadata");
        if (meta == r.end() || !meta->is_object())
            return;
        std::string runId = textOr(*meta, "runId");
        if (!archiveRuns.contains(runId) && local.runs.contains(runId)) {
            (*meta)["importedRunId"] = runId;
            meta->erase("runId");
            return;
        }
        remapField(*meta, "runId", remap.runs);
    });
    each("schedules", [&](Json& r) {
        remapField(r, "schedule_id", remap.schedules);
        for (const char* key : {"source_run_id", "last_run_id", "scheduled_source_run_id"})
            remapField(r, key, remap.runs);
    });
    each("missions", [&](Json& r) {
        remapField(r, "id", remap.missions);
        remapList(r, "run_ids", remap.runs);
    });
    each("memories", [&](Json& r) {
        remapField(r, "id", remap.memories);
        remapList(r, "relatedTo", remap.memories);
        remapList(r, "derivedFrom", remap.memories);
        remapField(r, "supersedes", remap.memories);
    });
    each("markovianHistory", [&](Json& r) { remapField(r, "id", remap.markovian); });
    each("auditLog", [&](Json& r) {
        remapField(r, "id", remap.audit);
        remapField(r, "memoryId", remap.memories);
        if (auto details = r.find("details"); details != r.end() && details->is_object())
            remapField(*details, "against", remap.memories);
    });
    each("conflicts", [&](Json& r) {
        remapField(r, "id", remap.conflicts);
        remapField(r, "memoryAId", remap.memories);
        remapField(r, "memoryBId", remap.memories);
    });
    return archive;
}

std::vector<std::string> checkImportReferences(const Json& archive, const LocalIds& local)
{
    const std::set<std::string> runs = idsOf(listAt(archive, "runs"), "id");
    const std::set<std::string> memories = idsOf(listAt(archive, "memories"), "id");
    int64_t artifacts = 0, schedules = 0, missions = 0, edges = 0;
    for (const Json& artifact : listAt(archive, "artifacts")) {
        std::string runId = textOr(objectAt(artifact, "metadata"), "runId");
        if (runId.empty() || !known(runId, runs, local.runs))
            ++artifacts;
    }
    for (const Json& schedule : listAt(archive, "schedules"))
        if (std::string source = textOr(schedule, "source_run_id"); !source.empty() && !known(source, runs, local.runs))
            ++schedules;
    for (const Json& mission : listAt(archive, "missions"))
        for (const std::string& runId : textList(mission, "run_ids"))
            if (!runId.empty() && !known(runId, runs, local.runs))
                ++missions;
    for (const Json& memory : listAt(archive, "memories"))
        for (const char* key : {"relatedTo", "derivedFrom"})
            for (const std::string& id : textList(memory, key))
                if (!id.empty() && !known(id, memories, local.memories))
                    ++edges;
    std::vector<std::string> warnings;
    if (artifacts > 0)
        warnings.push_back(std::to_string(artifacts) +
                           " artifact(s) reference a run that is in neither the archive nor local storage — they will "
                           "import but won't appear under any run.");
    if (schedules > 0)
        warnings.push_back(std::to_string(schedules) + " schedule(s) reference a missing source run — they import paused.");
    if (missions > 0)
        warnings.push_back(std::to_string(missions) +
                           " mission run-reference(s) point at runs not present — the mission report may show gaps.");
    if (edges > 0)
        warnings.push_back(std::to_string(edges) +
                           " memory graph edge(s) point at memories not present — retrieval degrades gracefully.");
    return warnings;
}

void settleImportedSchedules(Json& archive, const LocalIds& local, bool importSchedules, bool enable)
{
    Json& schedules = archive["schedules"];
    if (!importSchedules) {
        schedules = Json::array();
        return;
    }
    const std::set<std::string> runs = idsOf(listAt(archive, "runs"), "id");
    for (Json& schedule : schedules) {
        std::string source = textOr(schedule, "source_run_id");
        if (!known(source, runs, local.runs)) {
            schedule["enabled"] = false;
            schedule["status"] = "paused";
            schedule["last_status"] = "error";
        } else {
            schedule["enabled"] = enable;
            schedule["status"] = enable ? "enabled" : "paused";
        }
    }
}

std::vector<std::string> importWarnings(const Json& archive, const LocalIds& local, const CleanArchive& clean)
{
    std::vector<std::string> warnings = checkImportReferences(archive, local);
    if (!clean.invalidSchedules.empty())
        warnings.push_back(std::to_string(clean.invalidSchedules.size()) +
                           " schedule(s) could not be kept and were skipped — " + clean.invalidSchedules.front());
    return warnings;
}

} // namespace zornes::runs
