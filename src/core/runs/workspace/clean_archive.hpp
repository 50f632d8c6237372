#pragma once
// The cleaning of an untrusted `WorkspaceExport` file: refused by size before
// it is read and by nesting as it is parsed, read one record at a time, and
// kept as the skeletons (archive_skeleton) of the entries that are records of
// their list, with where each lies in the file; schedules a new schedule could
// not be created as are left out, with why. Reads the file: a worker.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"
#include "core/runs/workspace/archive_scan.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::runs {

/// The largest file an import reads.
inline constexpr std::uintmax_t MAX_IMPORT_BYTES = 512ull * 1024 * 1024;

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

/// Reads an archive file record by record and cleans it, leaving out schedules a new schedule could not
/// be created as; refuses one that cannot be read or parsed, is not an export, is of a newer format or
/// holds nothing readable, the error's message being the banner text.
Result<CleanArchive> readCleanArchive(const std::filesystem::path& file);
/// The field that keys a record of the archive's list ("schedule_id" for schedules, else "id").
const char* archiveKeyField(std::string_view list);
/// Whether an entry of the archive's list is a record the cleaning keeps.
bool importableRecord(std::string_view list, const Json& record);

} // namespace zornes::runs
