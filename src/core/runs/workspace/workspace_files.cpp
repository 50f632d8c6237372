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

std::vector<ArchiveFile> cleanArchiveFiles(Json* given)
{
    std::vector<ArchiveFile> out;
    if (!given || !given->is_array())
        return out;
    for (Json& entry : *given) {
        auto id = textField(entry, "id");
        auto mime = textField(entry, "mimeType");
        const Json* data = fieldOf(entry, "data");
        if (!id || !tools::generatedFileId(std::string(tools::GENERATED_FILES_ORIGIN) + *id) || !mime ||
            !tools::isPlainMimeType(*mime) || !data || !data->is_string())
            continue;
        auto bytes = base64Decode(data->get_ref<const std::string&>());
        entry = nullptr;
        if (bytes)
            out.push_back(ArchiveFile{*id, tools::StoredFile{std::move(*bytes), *mime}});
    }
    return out;
}

Result<void> keepImportedFiles(const std::filesystem::path& folder, const std::vector<ArchiveFile>& files)
{
    tools::GeneratedFileStore store(folder);
    for (const ArchiveFile& entry : files) {
        if (!store.keep(entry.id, entry.file))
            return makeError("import_failed", "the produced file " + entry.id + " could not be stored");
    }
    return {};
}

} // namespace zornes::runs
