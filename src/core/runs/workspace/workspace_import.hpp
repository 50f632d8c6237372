#pragma once
// The workspace import of a `WorkspaceExport` file. The file is untrusted: it
// is refused by size before it is read and by nesting as it is parsed; its
// lists are cleaned of entries that are not records of their kind; items
// whose ids exist locally come in as copies with new ids (`ImportRemap`) and
// the references between imported records follow them; and everything is
// written as a whole or not at all (workspace_import_job). The file is read
// one record at a time and only each record's skeleton (archive_skeleton) is
// kept, with where the record lies, so the records are read again as they
// are written. The questions the person answers (duplicate archive, copies,
// schedules) are built here and asked by the page before the apply call.
// Pure, except for `readCleanArchive` (reads the file: a worker) and
// `readLocalIds` (core thread); every pure piece may run on a worker.

#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/runs/workspace/archive_scan.hpp"
#include "core/runs/workspace/workspace_files.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zornes::runs {

/// The largest file an import reads.
inline constexpr std::uintmax_t MAX_IMPORT_BYTES = 512ull * 1024 * 1024;
inline constexpr const char* IMPORTED_ARCHIVE_IDS_KEY = "kestrivel_imported_archive_ids_v1";
inline constexpr std::size_t IMPORTED_ARCHIVE_IDS_KEPT = 50;

/// The eight lists of an archive, in their order.
inline constexpr const char* ARCHIVE_LISTS[] = {"runs",     "artifacts",        "schedules", "missions",
                                                "memories", "markovianHistory", "auditLog",  "conflicts"};

/// The archive with only well-formed records left, as skeletons.
struct CleanArchive {
    /// {exportId?, and the eight lists of the records' skeletons}.
    Json archive = Json::object();
    /// The file the records are read back from.
    std::filesystem::path file;
    /// Each list's records in the file, in the order of their skeletons; a list emptied of its skeletons
    /// writes none of them.
    std::map<std::string, std::vector<ScannedRecord>> records;
    /// Runs and artifacts dropped as malformed.
    int64_t malformed = 0;
    /// The well-formed entries of the produced files the archive carries, by id.
    std::vector<ScannedRecord> files;
    /// Why each schedule that fails the checks of a new schedule was left out.
    std::vector<std::string> invalidSchedules;
};

struct LocalIds {
    std::set<std::string> runs, artifacts, schedules, missions, memories, markovian, audit, conflicts;
};

/// One map per kind from an archive id to its new id; memory audit entries and conflicts are copied
/// like every other kind, so an import never replaces a local record.
struct ImportRemap {
    std::map<std::string, std::string> runs, artifacts, schedules, missions, memories, markovian, audit, conflicts;
};

struct ImportCollisions {
    ImportRemap remap;
    int64_t collisions = 0;
};

/// Reads an archive file record by record and cleans it, leaving out schedules a new schedule could not
/// be created as; refuses one that cannot be read or parsed, is not an export, is of a newer format or
/// holds nothing readable, the error's message being the banner text.
Result<CleanArchive> readCleanArchive(const std::filesystem::path& file);
/// The field that keys a record of the archive's list ("schedule_id" for schedules, else "id").
const char* archiveKeyField(std::string_view list);
/// Whether an entry of the archive's list is a record the cleaning keeps.
bool importableRecord(std::string_view list, const Json& record);

Result<LocalIds> readLocalIds(storage::StorageService& storage);
/// `fallbackTag` stands in for the export id's first 8 characters when the archive has none.
ImportCollisions detectImportCollisions(const Json& archive, const LocalIds& local, const std::string& fallbackTag);
/// Rewrites ids and references; an artifact whose run is local but not in the archive is detached from
/// it (its `runId` moves to `importedRunId`), so no import adds work to a local run.
Json applyImportRemap(Json archive, const ImportRemap& remap, const LocalIds& local);
std::vector<std::string> checkImportReferences(const Json& archive, const LocalIds& local);
/// Empties the schedules, or sets each one's `enabled` and `status` (paused with a missing source run).
void settleImportedSchedules(Json& archive, const LocalIds& local, bool importSchedules, bool enable);

/// Whether the settings list the export id as imported already (a damaged list reads as empty).
bool archiveAlreadyImported(KeyValueStore& kv, const std::optional<std::string>& exportId);

/// What the page learns before it asks its questions. `clean.archive` is already rewritten through
/// `collisions.remap`.
struct ImportAnalysis {
    CleanArchive clean;
    std::optional<std::string> exportId;
    bool alreadyImported = false;
    ImportCollisions collisions;
    std::vector<std::string> warnings;
    int64_t schedules = 0;
};

/// Finds the collisions with the local ids, rewrites the archive through them in place and gathers the
/// warnings.
ImportAnalysis analyzeCleanArchive(CleanArchive clean, const LocalIds& local, bool alreadyImported,
                                   const std::string& fallbackTag);
/// {exportId, alreadyImported, collisions, schedules, warnings, malformed, runs, artifacts, questions}.
Json toJson(const ImportAnalysis& analysis);

/// The person's answers to the questions.
struct ImportAnswers {
    bool importAgain = false;
    bool asCopies = false;
    bool importSchedules = false;
    bool enableSchedules = false;
};

struct ImportOutcome {
    std::string notice;
    std::optional<std::string> firstRunId;
    std::vector<std::string> warnings;
};

/// An analysed import the person agreed to, ready to be written.
struct PreparedImport {
    /// The skeletons of the records to write, their ids and references final.
    Json archive;
    std::filesystem::path file;
    std::map<std::string, std::vector<ScannedRecord>> records;
    std::vector<ScannedRecord> files;
    std::optional<std::string> exportId;
    ImportOutcome outcome;
};

/// Checks the answers (refused, nothing to write, when one declines), gives copies to what collides with
/// ids that became local since the analysis, settles the schedules and words the notice.
Result<PreparedImport> prepareWorkspaceImport(ImportAnalysis analysis, const ImportAnswers& answers,
                                              const LocalIds& local, const std::string& fallbackTag);

/// Puts the export id first into the list of imported archives, at most 50 kept.
void rememberImportedArchive(KeyValueStore& kv, const std::string& exportId);

} // namespace zornes::runs
