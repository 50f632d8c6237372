#pragma once
// Items of an import whose ids exist locally: the local ids, the collisions
// with them, each answered by a copy under a new id (`ImportRemap`), the
// references between imported records rewritten to follow the copies, the
// references the archive leaves dangling (as warnings), and the imported
// schedules settled (paused when their source run is missing). Pure apart
// from `readLocalIds` (core thread); the rest may run on a worker.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/runs/workspace/clean_archive.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zornes::runs {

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

Result<LocalIds> readLocalIds(storage::StorageService& storage);
/// `fallbackTag` stands in for the export id's first 8 characters when the archive has none.
ImportCollisions detectImportCollisions(const Json& archive, const LocalIds& local, const std::string& fallbackTag);
/// Rewrites ids and references; an artifact whose run is local but not in the archive is detached from
/// it (its `runId` moves to `importedRunId`), so no import adds work to a local run.
Json applyImportRemap(Json archive, const ImportRemap& remap, const LocalIds& local);
std::vector<std::string> checkImportReferences(const Json& archive, const LocalIds& local);
/// Empties the schedules, or sets each one's `enabled` and `status` (paused with a missing source run).
void settleImportedSchedules(Json& archive, const LocalIds& local, bool importSchedules, bool enable);
/// The reference warnings, then one for the schedules the cleaning left out.
std::vector<std::string> importWarnings(const Json& archive, const LocalIds& local, const CleanArchive& clean);

} // namespace zornes::runs
