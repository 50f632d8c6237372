/*
 * Parses the compiled-in format table once and serves it read-only. `OUTPUT_FORMATS` owns the one
 * copy, and `findOutputFormat` hands out pointers into it, which callers may keep and compare
 * because the table never changes.
 */
#include "core/planning/output_formats.hpp"

#include "core/planning/embedded_data.hpp"

namespace zornes::planning {

namespace {

std::vector<OutputFormat> parseFormats()
{
    std::vector<OutputFormat> formats;
    for (const Json& entry : Json::parse(embedded::outputFormatsJson())) {
        // Every field but the tool is required: `at` throws when one is missing, and the exception
        // leaves through the call of `OUTPUT_FORMATS` that started the parse.
        OutputFormat format;
        format.id = entry.at("id").get<std::string>();
        format.name = entry.at("name").get<std::string>();
        format.badge = entry.at("badge").get<std::string>();
        format.subtitle = entry.at("subtitle").get<std::string>();
        format.instruction = entry.at("instruction").get<std::string>();
        if (entry.contains("tool")) {
            format.tool = entry.at("tool").get<std::string>();
        }
        formats.push_back(std::move(format));
    }
    return formats;
}

} // namespace

const std::vector<OutputFormat>& OUTPUT_FORMATS()
{
    // Filled on the first call; C++ makes concurrent first callers wait until it is done.
    static const std::vector<OutputFormat> formats = parseFormats();
    return formats;
}

const OutputFormat* findOutputFormat(std::string_view id)
{
    for (const OutputFormat& format : OUTPUT_FORMATS()) {
        if (format.id == id) {
            return &format;
        }
    }
    return nullptr;
}

Json formatIdsJson(const std::vector<const OutputFormat*>& formats)
{
    Json ids = Json::array();
    for (const OutputFormat* format : formats) {
        ids.push_back(format->id);
    }
    return ids;
}

Json toJson(const OutputFormat& format)
{
    Json out{{"id", format.id},
             {"name", format.name},
             {"badge", format.badge},
             {"subtitle", format.subtitle},
             {"instruction", format.instruction}};
    // The key is left out rather than set to null, the same shape `parseFormats` reads.
    if (format.tool) {
        out["tool"] = *format.tool;
    }
    return out;
}

} // namespace zornes::planning
