/*
 * Builds the small strings, refusals and JSON references that bridge answers share.
 */
#include "core/bridge/methods/bridge_text.hpp"

#include "core/foundation/js/utf16_text.hpp"

namespace zornes::bridge {

std::string shortenText(std::string_view text, int64_t length)
{
    if (js::jsLength(text) <= length)
        return std::string(text);
    // The ellipsis comes on top of the limit: "abcdefg" with length 5 gives "abcde…", six units.
    return js::jsSlice(text, 0, length) + "\xE2\x80\xA6";
}

std::string backquoted(std::string_view id)
{
    return "`" + std::string(id) + "`";
}

AgentBridgeError notFound(std::string_view kind, std::string_view id)
{
    return AgentBridgeError("not_found", std::string(kind) + " " + backquoted(id) + " not found");
}

Json modelReference(const std::optional<gateway::ModelInfo>& model)
{
    // A model with an empty id counts as no model.
    if (!model || model->id.empty())
        return nullptr;
    return Json{{"id", model->id}, {"name", model->name}, {"provider", model->provider}};
}

} // namespace zornes::bridge
