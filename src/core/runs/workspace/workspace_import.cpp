#include "core/runs/workspace/workspace_import.hpp"

#include "core/foundation/bounded_json.hpp"
#include "core/foundation/count_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/storage/record_table.hpp"
#include "core/runs/workspace/archive_skeleton.hpp"
#include "core/schedules/schedule_checks.hpp"

#include <cstdio>

namespace zornes::runs {

namespace {

using storage::Store;

constexpr const char* JSON_FAILURE = "Couldn't import this JSON file: ";
/// The newest export format this build reads, as {major, minor}.
constexpr std::pair<int, int> NEWEST_FORMAT{1, 2};

Error refusal(std::string text)
{
    return makeError("import_refused", std::move(text));
}

bool hasText(const Json& record, const char* key)
{
    const Json* value = fieldOf(record, key);
    return value && value->is_string() && !value->get<std::string>().empty();
}

/// A field that, when present, holds a value of the expected JSON type.
bool optionalOfType(const Json& record, const char* key, Json::value_t type)
{
    const Json* value = fieldOf(record, key);
    if (!value || value->is_null())
        return true;
    if (type == Json::value_t::number_float)
        return value->is_number();
    return value->type() == type;
}

bool wellFormedRun(const Json& run)
{
    using T = Json::value_t;
    return optionalOfType(run, "name", T::string) && optionalOfType(run, "prompt", T::string) &&
           optionalOfType(run, "status", T::string) && optionalOfType(run, "tasks", T::array) &&
           optionalOfType(run, "createdAt", T::number_float) && optionalOfType(run, "updatedAt", T::number_float);
}

bool wellFormedArtifact(const Json& artifact)
{
    using T = Json::value_t;
    return optionalOfType(artifact, "name", T::string) && optionalOfType(artifact, "type", T::string) &&
           optionalOfType(artifact, "content", T::string) && optionalOfType(artifact, "metadata", T::object) &&
           optionalOfType(artifact, "createdAt", T::number_float);
}

/// An object with a non-empty text key, whose fields of a run or an artifact have their types when present.
bool wellFormedRecord(std::string_view list, const Json& record)
{
    if (!record.is_object() || !hasText(record, archiveKeyField(list)))
        return false;
    if (list == "runs")
        return wellFormedRun(record);
    if (list == "artifacts")
        return wellFormedArtifact(record);
    return true;
}

/// {major, minor} of a version text, or nothing when it is not one.
std::optional<std::pair<int, int>> formatOf(const std::string& version)
{
    int major = 0, minor = 0;
    if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) < 1)
        return std::nullopt;
    return std::pair{major, minor};
}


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

std::vector<std::string> importedArchiveIds(KeyValueStore& kv)
{
    std::vector<std::string> ids;
    auto stored = kv.get(IMPORTED_ARCHIVE_IDS_KEY);
    if (!stored)
        return ids;
    auto parsed = parseBoundedJson(*stored);
    if (parsed.has_error() || !parsed->is_array())
        return ids;
    for (const Json& id : *parsed)
        if (id.is_string())
            ids.push_back(id.get<std::string>());
    return ids;
}

} // namespace

namespace {

/// The reference warnings, then one for the schedules left out.
std::vector<std::string> importWarnings(const Json& archive, const LocalIds& local, const CleanArchive& clean)
{
    std::vector<std::string> warnings = checkImportReferences(archive, local);
    if (!clean.invalidSchedules.empty())
        warnings.push_back(std::to_string(clean.invalidSchedules.size()) +
                           " schedule(s) could not be kept and were skipped — " + clean.invalidSchedules.front());
    return warnings;
}

} // namespace

namespace {

/// Cleans the records as the scan hands them over, keeping their skeletons and places.
class Cleaning {
public:
    explicit Cleaning(CleanArchive& clean) : m_clean(clean)
    {
        for (const char* name : ARCHIVE_LISTS)
            m_clean.archive[name] = Json::array();
    }

    ArchiveVisitor visitor()
    {
        return ArchiveVisitor{[this](const std::string& list) { restart(list); },
                              [this](const std::string& list, Json element, std::optional<RecordSpan> span) {
                                  keep(list, element, span);
                              }};
    }

    int64_t malformed() const { return m_malformedRuns + m_malformedArtifacts; }

private:
    void restart(const std::string& list)
    {
        if (list == "files") {
            m_clean.files.clear();
            return;
        }
        m_clean.archive[list] = Json::array();
        m_clean.records[list].clear();
        if (list == "schedules")
            m_clean.invalidSchedules.clear();
        if (auto* count = malformedCount(list))
            *count = 0;
    }

    void keep(const std::string& list, const Json& element, const std::optional<RecordSpan>& span)
    {
        if (list == "files") {
            if (auto file = span ? cleanArchiveFile(element) : std::nullopt)
                m_clean.files.push_back(ScannedRecord{file->id, *span});
            return;
        }
        if (!span || !wellFormedRecord(list, element)) {
            if (auto* count = malformedCount(list))
                ++*count;
            return;
        }
        if (list == "schedules")
            if (auto problem = schedules::scheduleRecordProblem(element)) {
                m_clean.invalidSchedules.push_back(textOr(element, "schedule_id") + ": " + *problem);
                return;
            }
        m_clean.archive[list].push_back(skeletonOf(list, element));
        m_clean.records[list].push_back(ScannedRecord{textOr(element, archiveKeyField(list)), *span});
    }

    int64_t* malformedCount(const std::string& list)
    {
        if (list == "runs")
            return &m_malformedRuns;
        if (list == "artifacts")
            return &m_malformedArtifacts;
        return nullptr;
    }

    CleanArchive& m_clean;
    int64_t m_malformedRuns = 0;
    int64_t m_malformedArtifacts = 0;
};

} // namespace

Result<CleanArchive> readCleanArchive(const std::filesystem::path& file)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        return refusal("Failed to read JSON file");
    if (size > MAX_IMPORT_BYTES)
        return refusal(std::string(JSON_FAILURE) + "the file is " + std::to_string(size / (1024 * 1024)) +
                       " MB, larger than the " + std::to_string(MAX_IMPORT_BYTES / (1024 * 1024)) +
                       " MB an import may be.");
    CleanArchive clean;
    clean.file = file;
    Cleaning cleaning(clean);
    std::vector<std::string_view> lists(std::begin(ARCHIVE_LISTS), std::end(ARCHIVE_LISTS));
    lists.push_back("files");
    auto head = scanArchive(file, lists, cleaning.visitor());
    if (head.has_error() && head.error().code == "unreadable")
        return refusal("Failed to read JSON file");
    if (head.has_error())
        return refusal(JSON_FAILURE + (head.error().message.empty() ? std::string("it appears to be malformed")
                                                                    : head.error().message));
    if (!head->lists.contains("runs") && !head->lists.contains("artifacts"))
        return refusal("This JSON file has no \"runs\" or \"artifacts\" — is it a Zornes export?");
    if (head->version) {
        auto format = formatOf(*head->version);
        if (format && *format > NEWEST_FORMAT)
            return refusal(std::string(JSON_FAILURE) + "it was written in export format " + *head->version +
                           ", newer than this version reads (" + std::to_string(NEWEST_FORMAT.first) + "." +
                           std::to_string(NEWEST_FORMAT.second) + "). Update the app, then import it again.");
    }
    if (head->exportId && !head->exportId->empty())
        clean.archive["exportId"] = *head->exportId;
    // A field of a list's name whose value is not a list holds no records.
    for (const char* name : ARCHIVE_LISTS)
        if (!head->lists.contains(name)) {
            clean.archive[name] = Json::array();
            clean.records[name].clear();
        }
    if (!head->lists.contains("files"))
        clean.files.clear();
    clean.malformed = cleaning.malformed();
    int64_t kept = 0;
    for (const char* name : ARCHIVE_LISTS)
        kept += static_cast<int64_t>(clean.archive[name].size());
    if (kept == 0 && clean.malformed > 0)
        return refusal(std::string(JSON_FAILURE) + "none of its " + plural(clean.malformed, "record") +
                       " is a run or artifact this version can read.");
    return clean;
}

const char* archiveKeyField(std::string_view list)
{
    return list == "schedules" ? "schedule_id" : "id";
}

bool importableRecord(std::string_view list, const Json& record)
{
    return wellFormedRecord(list, record) && (list != "schedules" || !schedules::scheduleRecordProblem(record));
}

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

bool archiveAlreadyImported(KeyValueStore& kv, const std::optional<std::string>& exportId)
{
    if (!exportId)
        return false;
    for (const std::string& id : importedArchiveIds(kv))
        if (id == *exportId)
            return true;
    return false;
}

ImportAnalysis analyzeCleanArchive(CleanArchive clean, const LocalIds& local, bool alreadyImported,
                                   const std::string& fallbackTag)
{
    ImportAnalysis analysis;
    analysis.clean = std::move(clean);
    analysis.exportId = textField(analysis.clean.archive, "exportId");
    analysis.alreadyImported = alreadyImported;
    analysis.collisions = detectImportCollisions(analysis.clean.archive, local, fallbackTag);
    analysis.clean.archive = applyImportRemap(std::move(analysis.clean.archive), analysis.collisions.remap, local);
    analysis.warnings = importWarnings(analysis.clean.archive, local, analysis.clean);
    analysis.schedules = static_cast<int64_t>(listAt(analysis.clean.archive, "schedules").size());
    return analysis;
}

Json toJson(const ImportAnalysis& analysis)
{
    Json questions = Json::object();
    if (analysis.alreadyImported)
        questions["importAgain"] = "You have already imported this exact archive. Importing again will create duplicate "
                                   "copies.\n\nContinue anyway?";
    if (analysis.collisions.collisions > 0)
        questions["asCopies"] = plural(analysis.collisions.collisions, "item") +
                                " in this archive already exist locally.\n\nOK = import as copies (safe — nothing local "
                                "is overwritten; the copies get new ids and keep their internal links).\nCancel = abort "
                                "the import.";
    if (analysis.schedules > 0) {
        questions["importSchedules"] = plural(analysis.schedules, "schedule") +
                                       " found in this archive.\n\nImport them? (Cancel skips schedules; everything else "
                                       "imports either way.)";
        questions["enableSchedules"] = "Enable the imported schedules immediately?\n\nOK = enabled and they start firing "
                                       "on time. Cancel = imported paused (recommended).";
    }
    Json warnings = Json::array();
    for (const auto& warning : analysis.warnings)
        warnings.push_back(warning);
    return Json{{"exportId", analysis.exportId ? Json(*analysis.exportId) : Json(nullptr)},
                {"alreadyImported", analysis.alreadyImported},
                {"collisions", analysis.collisions.collisions},
                {"schedules", analysis.schedules},
                {"warnings", std::move(warnings)},
                {"malformed", analysis.clean.malformed},
                {"runs", listAt(analysis.clean.archive, "runs").size()},
                {"artifacts", listAt(analysis.clean.archive, "artifacts").size()},
                {"questions", std::move(questions)}};
}

Result<PreparedImport> prepareWorkspaceImport(ImportAnalysis analysis, const ImportAnswers& answers,
                                              const LocalIds& local, const std::string& fallbackTag)
{
    if (analysis.alreadyImported && !answers.importAgain)
        return makeError("import_declined", "The archive was not imported again.");
    // Ids that became local since the analysis get copies too, through the ids the analysis gave.
    ImportCollisions late = detectImportCollisions(analysis.clean.archive, local, fallbackTag);
    const int64_t collisions = analysis.collisions.collisions + late.collisions;
    if (collisions > 0 && !answers.asCopies)
        return makeError("import_declined", "The import was cancelled; nothing was changed.");
    PreparedImport prepared;
    prepared.archive = applyImportRemap(std::move(analysis.clean.archive), late.remap, local);
    prepared.file = std::move(analysis.clean.file);
    prepared.records = std::move(analysis.clean.records);
    prepared.files = std::move(analysis.clean.files);
    prepared.exportId = analysis.exportId;
    std::vector<std::string> warnings = importWarnings(prepared.archive, local, analysis.clean);
    settleImportedSchedules(prepared.archive, local, answers.importSchedules, answers.enableSchedules);

    const Json& archive = prepared.archive;
    const Json& runs = listAt(archive, "runs");
    std::vector<std::string> parts;
    parts.push_back("Imported " + plural(static_cast<int64_t>(runs.size()), "run") + ", " +
                    plural(static_cast<int64_t>(listAt(archive, "artifacts").size()), "artifact"));
    if (auto memories = listAt(archive, "memories").size())
        parts.push_back(std::to_string(memories) + " memories");
    if (auto missions = listAt(archive, "missions").size())
        parts.push_back(std::to_string(missions) + " missions");
    if (collisions > 0)
        parts.push_back(std::to_string(collisions) + " imported as copies");
    if (analysis.clean.malformed > 0)
        parts.push_back(std::to_string(analysis.clean.malformed) + " malformed skipped");
    if (!warnings.empty())
        parts.push_back(plural(static_cast<int64_t>(warnings.size()), "warning") + " (see console)");
    ImportOutcome& outcome = prepared.outcome;
    for (size_t i = 0; i < parts.size(); ++i)
        outcome.notice += (i ? " · " : "") + parts[i];
    outcome.notice += ".";
    if (!runs.empty())
        outcome.firstRunId = textField(runs.front(), "id");
    outcome.warnings = std::move(warnings);
    return prepared;
}

void rememberImportedArchive(KeyValueStore& kv, const std::string& exportId)
{
    std::vector<std::string> ids = importedArchiveIds(kv);
    std::erase(ids, exportId);
    ids.insert(ids.begin(), exportId);
    if (ids.size() > IMPORTED_ARCHIVE_IDS_KEPT)
        ids.resize(IMPORTED_ARCHIVE_IDS_KEPT);
    Json list = Json::array();
    for (const auto& id : ids)
        list.push_back(id);
    if (!kv.set(IMPORTED_ARCHIVE_IDS_KEY, list.dump()))
        log::warn("[import]", "remembering the imported archive failed");
}

} // namespace zornes::runs
