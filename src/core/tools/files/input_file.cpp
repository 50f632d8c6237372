/*
 * Turns the file values in a tool's arguments into InputFile objects, checking their shape on the
 * way. Both public functions find the field in the payload and leave each value to takeFile, which
 * moves binary data out or decodes text. The payload is changed by this, so a file should be taken
 * from it only once.
 */
#include "core/tools/files/input_file.hpp"

#include "core/foundation/base64.hpp"
#include "core/foundation/result.hpp"

namespace zornes::tools {

namespace {

InputFile takeFile(Json& value, std::string_view field)
{
    if (!value.is_object())
        throw CoreError("bad_input", "The argument \"" + std::string(field) + "\" is not an attached file.");
    InputFile file;
    // Read first because the errors below name the file; a missing or non-text name becomes
    // "file".
    file.name = value.contains("name") && value["name"].is_string() ? value["name"].get<std::string>() : "file";
    if (value.contains("mimeType") && value["mimeType"].is_string())
        file.mimeType = value["mimeType"].get<std::string>();
    const auto data = value.find("data");
    if (data != value.end() && data->is_binary()) {
        // The cast to the plain vector lets the bytes be moved instead of copied, leaving the
        // argument's value without them.
        file.data = std::move(static_cast<std::vector<uint8_t>&>(data->get_binary()));
        return file;
    }
    if (data == value.end() || !data->is_string())
        throw CoreError("bad_input", "The file \"" + file.name + "\" is not attached: it has no data to read.");
    // Read by reference, so a long Base64 text is not copied before it is decoded.
    auto bytes = bytesOfDataText(data->get_ref<const std::string&>());
    if (!bytes)
        throw CoreError("bad_input", "The data of the file \"" + file.name + "\" is not Base64 or a data URL.");
    file.data = std::move(*bytes);
    return file;
}

} // namespace

InputFile takeInputFile(Json& payload, std::string_view field)
{
    if (!payload.is_object())
        throw CoreError("bad_input", "The tool arguments are not an object.");
    auto found = payload.find(std::string(field));
    if (found == payload.end())
        throw CoreError("bad_input", "The argument \"" + std::string(field) + "\" is missing.");
    return takeFile(*found, field);
}

std::vector<InputFile> takeInputFiles(Json& payload, std::string_view field)
{
    if (!payload.is_object())
        throw CoreError("bad_input", "The tool arguments are not an object.");
    auto found = payload.find(std::string(field));
    if (found == payload.end() || !found->is_array() || found->empty())
        throw CoreError("bad_input", "The argument \"" + std::string(field) + "\" must list at least one attached file.");
    std::vector<InputFile> files;
    // The first unreadable file ends the call; the files before it have already lost their binary
    // data to this list.
    for (auto& value : *found)
        files.push_back(takeFile(value, field));
    return files;
}

} // namespace zornes::tools
