#pragma once
// A run leaves as a zip: one file per stored artifact (named after it, made
// safe and unique), "run-report.md", and under "files/" the produced files the
// artifacts link ("zornes://files/<id>", each once, named after its link), as
// long as the entries stay within what a zip import takes. Also the zip's own
// file name. The zip is streamed to the target file, an entry at a time. Pure
// naming; the writer reads the produced files and writes only the target
// file; any thread.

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
/// A produced file the artifacts link: its id and its entry name under "files/".
struct LinkedFileEntry {
    std::string id;
    std::string name;

    bool operator==(const LinkedFileEntry&) const = default;
};

/// The produced files the artifacts link, each once in order of first link, named after the first
/// link's text made safe and unique (else the id).
std::vector<LinkedFileEntry> runZipLinkedFiles(const std::vector<ArtifactRecord>& artifacts);

/// Writes the run's zip to `target`, with the linked files kept in `filesFolder`; a failed write
/// removes the file.
Result<void> writeRunZip(const std::filesystem::path& target, const RunRecord& run,
                         const std::vector<ArtifactRecord>& artifacts, const std::filesystem::path& filesFolder);
/// "Exported 2 artifact(s) + run report as a .zip bundle."
std::string runZipNotice(size_t artifacts);

} // namespace zornes::runs
