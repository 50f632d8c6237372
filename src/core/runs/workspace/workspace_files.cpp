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

Json cleanArchiveFiles(const Json* given)
{
    Json out = Json::array();
    if (!given || !given->is_array())
        return out;
    for (const Json& entry : *given) {
        auto id = textField(entry, "id");
        auto mime = textField(entry, "mimeType");
        auto data = textField(entry, "data");
        if (!id || !tools::generatedFileId(std::string(tools::GENERATED_FILES_ORIGIN) + *id) || !mime ||
            !tools::isPlainMimeType(*mime) || !data || !base64Decode(*data))
            continue;
        out.push_back(Json{{"id", *id}, {"mimeType", *mime}, {"data", *data}});
    }
    return out;
}

Result<void> keepImportedFiles(const std::filesystem::path& folder, const Json& files)
{
    tools::GeneratedFileStore store(folder);
    for (const Json& entry : files) {
        const std::string id = entry.at("id").get<std::string>();
        tools::StoredFile file{*base64Decode(entry.at("data").get<std::string>()), entry.at("mimeType").get<std::string>()};
        if (!store.keep(id, file))
            return makeError("import_failed", "the produced file " + id + " could not be stored");
    }
    return {};
}

} // namespace zornes::runs
