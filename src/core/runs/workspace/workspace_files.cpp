/*
 * Turns stored files into JSON entries for an export and, on the way back, checks such entries and
 * stores their bytes again. keepImportedFiles passes each entry it reads through cleanArchiveFile,
 * so an entry is checked at the very moment it is stored.
 */
#include "core/runs/workspace/workspace_files.hpp"

#include "core/foundation/base64.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/tools/generated_file_store.hpp"

namespace zornes::runs {

std::optional<Json> exportedFile(const std::filesystem::path& folder, const std::string& id)
{
    auto file = tools::readGeneratedFile(folder, id);
    if (!file) {
        log::warn("[export]", "the linked file {} is no longer stored; it is left out", id);
        return std::nullopt;
    }
    return Json{{"id", id}, {"mimeType", file->mimeType}, {"data", base64Encode(file->data)}};
}

std::optional<ArchiveFile> cleanArchiveFile(const Json& entry)
{
    auto id = textField(entry, "id");
    auto mime = textField(entry, "mimeType");
    const Json* data = fieldOf(entry, "data");
    // The id is tested in its linked form, with the origin put before it, because generatedFileId
    // is given a whole address.
    if (!id || !tools::generatedFileId(std::string(tools::GENERATED_FILES_ORIGIN) + *id) || !mime ||
        !tools::isPlainMimeType(*mime) || !data || !data->is_string())
        return std::nullopt;
    auto bytes = base64Decode(data->get_ref<const std::string&>());
    if (!bytes)
        return std::nullopt;
    return ArchiveFile{*id, tools::StoredFile{std::move(*bytes), *mime}};
}

Result<void> keepImportedFiles(const std::filesystem::path& folder, const std::vector<ScannedRecord>& entries,
                               ArchiveRecordReader& archive)
{
    tools::GeneratedFileStore store(folder);
    for (const ScannedRecord& entry : entries) {
        auto read = archive.read(entry.span);
        std::optional<ArchiveFile> file = read ? cleanArchiveFile(*read) : std::nullopt;
        // A failed read, a malformed entry and an id other than the scanned key all end the import
        // with the same error.
        if (!file || file->id != entry.key)
            return makeError("import_failed", "the file changed while it was imported");
        // Files kept in earlier rounds stay in the folder when a later one fails.
        if (!store.keep(file->id, file->file))
            return makeError("import_failed", "the produced file " + file->id + " could not be stored");
    }
    return {};
}

} // namespace zornes::runs
