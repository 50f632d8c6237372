#include "core/runs/attachment_resolver.hpp"

namespace zornes::runs {

Json resolveAttachments(const std::vector<RunAttachment>& attachments, const std::vector<std::string>& names)
{
    Json resolved = Json::object();
    for (const auto& name : names)
        for (const auto& attachment : attachments)
            if (attachment.name == name) {
                resolved[name] = Json{{"name", attachment.name},
                                      {"data", Json::binary(attachment.data)},
                                      {"mimeType", attachment.mimeType}};
                break;
            }
    return resolved;
}

} // namespace zornes::runs
