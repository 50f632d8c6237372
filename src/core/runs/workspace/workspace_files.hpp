#pragma once
// The produced files a workspace export carries: the artifacts link them by
// address ("zornes://files/<id>") and the export holds each linked file once,
// as {id, mimeType, data (Base64)}, in its `files` list; an import keeps each
// under the same id, so the imported artifacts' links open. An archive's
// entries are untrusted: only a valid id, a plain media type and readable
// Base64 are kept. Any thread.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"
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

/// The well-formed entries of an archive's `files` list, each decoded once; the Base64 texts are
/// released from `given` as they are read (none when it is not a list).
std::vector<ArchiveFile> cleanArchiveFiles(Json* given);

/// Stores every cleaned entry under its id (an id already stored is left as it is). Blocking: a worker.
Result<void> keepImportedFiles(const std::filesystem::path& folder, const std::vector<ArchiveFile>& files);

} // namespace zornes::runs
