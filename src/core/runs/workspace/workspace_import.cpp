/*
 * Weighs a cleaned archive against what is stored locally and keeps the list of archives imported
 * before. analyzeCleanArchive takes the archive by value, rewrites it and returns it inside the
 * analysis; toJson then turns that analysis into counts, warnings and the questions that apply.
 * The remembered ids are one JSON array of strings under a single settings key, newest first,
 * which is read and rewritten as a whole.
 */
#include "core/runs/workspace/workspace_import.hpp"

#include "core/foundation/bounded_json.hpp"
#include "core/foundation/count_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"

namespace zornes::runs {

namespace {

// A missing setting, unreadable JSON or a value that is not an array gives an empty list, and
// elements that are not strings are skipped, so damage here never stops an import.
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

bool archiveAlreadyImported(KeyValueStore& kv, const std::optional<std::string>& exportId)
{
    // An archive without an export id can't be recognised, so it counts as not imported.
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
    // The order matters: the remap comes from the collisions, and the warnings and the schedule
    // count below are taken from the archive as rewritten.
    analysis.collisions = detectImportCollisions(analysis.clean.archive, local, fallbackTag);
    analysis.clean.archive = applyImportRemap(std::move(analysis.clean.archive), analysis.collisions.remap, local);
    analysis.warnings = importWarnings(analysis.clean.archive, local, analysis.clean);
    analysis.schedules = static_cast<int64_t>(listAt(analysis.clean.archive, "schedules").size());
    return analysis;
}

Json toJson(const ImportAnalysis& analysis)
{
    // A key is present only when its question has to be asked. A first import with 0 collisions
    // and 2 schedules gives importSchedules and enableSchedules, but neither importAgain nor
    // asCopies.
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

void rememberImportedArchive(KeyValueStore& kv, const std::string& exportId)
{
    std::vector<std::string> ids = importedArchiveIds(kv);
    // Erasing first moves a repeated id to the front instead of listing it twice: [a, b, c] with c
    // becomes [c, a, b]. A new id on top of 50 makes 51, and the oldest drops off.
    std::erase(ids, exportId);
    ids.insert(ids.begin(), exportId);
    if (ids.size() > IMPORTED_ARCHIVE_IDS_KEPT)
        ids.resize(IMPORTED_ARCHIVE_IDS_KEPT);
    Json list = Json::array();
    for (const auto& id : ids)
        list.push_back(id);
    // A failed write is only logged, since the import job calls this after its records are in
    // storage.
    if (!kv.set(IMPORTED_ARCHIVE_IDS_KEY, list.dump()))
        log::warn("[import]", "remembering the imported archive failed");
}

} // namespace zornes::runs
