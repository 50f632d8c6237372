#pragma once
// The workspace export (`WorkspaceExport`): every run with its artifacts, the
// schedules, missions, memories with their audit log and conflicts, and the
// chunked-run history, written to one JSON file with two-space indentation.
// The export streams: it reads one run (with its artifacts) at a time from its
// own connection, which only reads, inside one read transaction, so the file is one
// consistent picture and the workspace is never held in memory at once. Any
// thread (it opens its own connection).

#include "core/foundation/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace zornes::runs {

inline constexpr const char* WORKSPACE_EXPORT_VERSION = "1.2";

struct WorkspaceExportCounts {
    int64_t runs = 0;
    int64_t artifacts = 0;
};

/// "zornes-export-YYYY-MM-DD-HH-MM-SS.json" of the UTC time `nowMillis`.
std::string workspaceExportFileName(int64_t nowMillis);

/// Writes the export of the database in `dataDirectory` to `target`; a failed write removes the file.
Result<WorkspaceExportCounts> exportWorkspace(const std::filesystem::path& dataDirectory,
                                              const std::filesystem::path& target, int64_t exportedAt,
                                              const std::string& exportId);

/// "Exported 3 runs and 1 artifact."
std::string exportNotice(const WorkspaceExportCounts& counts);

} // namespace zornes::runs
