/*
 * Opens the file the store locates for an id and returns it as a stream with its size and content
 * type, without reading its bytes. An id with no location gives nothing silently; a failed open or
 * size query is logged as well.
 */
#include "shell/generated_file_stream.hpp"

#include "core/foundation/logger.hpp"
#include "core/tools/generated_file_store.hpp"

namespace zornes::shell {

std::optional<GeneratedFileStream> openGeneratedFile(const std::filesystem::path& folder, std::string_view id)
{
    auto location = tools::locateGeneratedFile(folder, id);
    if (!location)
        return std::nullopt;
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(location->path.c_str()));
    // One error serves both calls: the query runs only after a successful open, which leaves it
    // null.
    GError* error = nullptr;
    auto stream = GObjectPtr<GFileInputStream>::adopt(g_file_read(file.get(), nullptr, &error));
    // The length is the opened file's, so a file replaced meanwhile cannot be cut or overrun.
    GFileInfo* info = stream ? g_file_input_stream_query_info(stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, &error)
                             : nullptr;
    if (!info) {
        log::warn("[shell]", "the produced file {} could not be opened: {}", std::string(id),
                  error ? error->message : "unknown error");
        g_clear_error(&error);
        return std::nullopt;
    }
    // Releasing and adopting carries the single reference over to the base type without changing
    // the count.
    GeneratedFileStream opened{GObjectPtr<GInputStream>::adopt(G_INPUT_STREAM(stream.release())),
                               g_file_info_get_size(info), std::move(location->mimeType)};
    g_object_unref(info);
    return opened;
}

} // namespace zornes::shell
