#pragma once
// A run leaves as a zip: one file per stored artifact (named after it, made
// safe and unique) and "run-report.md". Also the zip's own file name. The zip
// is streamed to the target file, an entry at a time. Pure naming; the writer
// touches only the target file; any thread.

#include "core/foundation/result.hpp"
#include "core/runs/artifact_records.hpp"
#include "core/runs/run_records.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zornes::runs {

/// The entry names of the artifacts, in their order ("Report.md", "Report-2.md", ...).
std::vector<std::string> runZipEntryNames(const std::vector<ArtifactRecord>& artifacts);
/// "zorne-run-" + the prompt's first 32 characters made safe (else the id) + ".zip".
std::string runZipFileName(const RunRecord& run);
/// Writes the run's zip to `target`; a failed write removes the file.
Result<void> writeRunZip(const std::filesystem::path& target, const RunRecord& run,
                         const std::vector<ArtifactRecord>& artifacts);
/// "Exported 2 artifact(s) + run report as a .zip bundle."
std::string runZipNotice(size_t artifacts);

} // namespace zornes::runs
