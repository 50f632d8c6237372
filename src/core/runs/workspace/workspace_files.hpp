#pragma once
// The produced files a workspace export carries: the artifacts link them by
// address ("zornes://files/<id>") and the export holds each linked file once,
// as {id, mimeType, data (Base64)}, in its `files` list; an import keeps each
// under the same id, so the imported artifacts' links open. An archive's
// entries are untrusted: only a valid id, a plain media type and readable
// Base64 are kept. Any thread; the file reads and writes block.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"
#include "core/runs/workspace/archive_scan.hpp"
#include "core/tools/generated_file_store.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zornes::runs {

/// The export entry of the stored file `id` in `folder`; nothing when it is gone.
std::optional<Json> exportedFile(const std::filesystem::path& folder, const std::string& id);

/// One produced file an archive carries, its Base64 already decoded.
struct ArchiveFile {
    std::string id;
    tools::StoredFile file;
};

/// The file of an archive's entry when it is well-formed: a valid id, a plain media type and readable
/// Base64.
std::optional<ArchiveFile> cleanArchiveFile(const Json& entry);

/// Reads each entry back from the archive and stores its file under its id (an id already stored is left
/// as it is), one at a time. Blocking: a worker.
Result<void> keepImportedFiles(const std::filesystem::path& folder, const std::vector<ScannedRecord>& entries,
                               ArchiveRecordReader& archive);

} // namespace zornes::runs
