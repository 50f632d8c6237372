#pragma once
// The workspace import of a `WorkspaceExport` file. The file is untrusted: it
// is refused by size before it is read and by nesting before it is parsed;
// its lists are cleaned of entries that are not records of their kind; items
// whose ids exist locally come in as copies with new ids (`ImportRemap`) and
// the references between imported records follow them; and everything is
// written in one storage transaction, so either all of it lands or nothing.
// The questions the person answers (duplicate archive, copies, schedules) are
// built here and asked by the page before the apply call. Pure, except for
// `readWorkspaceArchive` (reads the file) and `applyWorkspaceImport` (core
// thread, writes storage and settings).

#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/storage/storage_service.hpp"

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

/// The archive with only well-formed records left.
struct CleanArchive {
    /// {exportId?, and the eight lists}.
    Json archive = Json::object();
    /// Runs and artifacts dropped as malformed.
    int64_t malformed = 0;
    /// The produced files the archive carries, each {id, mimeType, data}.
    Json files = Json::array();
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

/// Reads and parses an archive file; the error's message is the banner text.
Result<Json> readWorkspaceArchive(const std::filesystem::path& file);
/// Cleans a parsed archive, leaving out schedules a new schedule could not be created as; refuses one that is not an export, is of a newer format or holds nothing readable.
Result<CleanArchive> cleanWorkspaceArchive(const Json& parsed);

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

/// What the page learns before it asks its questions.
struct ImportAnalysis {
    CleanArchive clean;
    std::optional<std::string> exportId;
    bool alreadyImported = false;
    ImportCollisions collisions;
    std::vector<std::string> warnings;
    int64_t schedules = 0;
};

Result<ImportAnalysis> analyzeWorkspaceImport(const Json& parsed, storage::StorageService& storage, KeyValueStore& kv,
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

/// Applies an analysed import in one transaction, after keeping the archive's produced files in the
/// data folder's file store; refused (nothing written) when an answer declines it.
Result<ImportOutcome> applyWorkspaceImport(ImportAnalysis analysis, const ImportAnswers& answers,
                                           storage::StorageService& storage, KeyValueStore& kv);

} // namespace zornes::runs
