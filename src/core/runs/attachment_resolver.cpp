#include "core/runs/attachment_resolver.hpp"

#include "core/foundation/base64.hpp"

namespace zornes::runs {

Json resolveAttachments(const std::vector<RunAttachment>& attachments, const std::vector<std::string>& names)
{
    Json resolved = Json::object();
    if (attachments.empty())
        return resolved;
    for (const auto& name : names) {
        const RunAttachment* match = &attachments.front();
        for (const auto& attachment : attachments)
            if (attachment.name == name) {
                match = &attachment;
                break;
            }
        resolved[name] = Json{{"name", match->name}, {"data", base64Encode(match->data)}, {"mimeType", match->mimeType}};
    }
    return resolved;
}

} // namespace zornes::runs
