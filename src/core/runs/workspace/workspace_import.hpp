#pragma once
// The workspace import of a `WorkspaceExport` file. The file is untrusted: it
// is cleaned as it is read (clean_archive); items whose ids exist locally
// come in as copies with new ids and the references between imported records
// follow them (import_collisions); the questions the person answers
// (duplicate archive, copies, schedules) are built here and asked by the page
// before the apply call, which prepares the import with its notice
// (import_preparation); and everything is written as a whole or not at all
// (workspace_import_job). Here: the analysis the page learns before it asks,
// and the list of archives already imported. Pure, except for the reads and
// writes of that list (the settings store); every pure piece may run on a
// worker.

#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/runs/workspace/clean_archive.hpp"
#include "core/runs/workspace/import_collisions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zornes::runs {

inline constexpr const char* IMPORTED_ARCHIVE_IDS_KEY = "kestrivel_imported_archive_ids_v1";
inline constexpr std::size_t IMPORTED_ARCHIVE_IDS_KEPT = 50;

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

/// Puts the export id first into the list of imported archives, at most 50 kept.
void rememberImportedArchive(KeyValueStore& kv, const std::string& exportId);

} // namespace zornes::runs
