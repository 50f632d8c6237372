#include "core/runs/composer_attachments.hpp"

#include "core/foundation/js/text_decoder.hpp"
#include "core/planning/attachment_block.hpp"

namespace zornes::runs {

std::vector<planning::PendingAttachment> pendingAttachmentsOf(const std::vector<RunAttachment>& files)
{
    std::vector<planning::PendingAttachment> pending;
    pending.reserve(files.size());
    for (const auto& file : files)
        pending.push_back({file.name, file.data.size()});
    return pending;
}

std::string attachmentBlockOf(const std::vector<RunAttachment>& files)
{
    std::vector<planning::Attachment> listed;
    listed.reserve(files.size());
    for (const auto& file : files) {
        planning::Attachment attachment{file.name, file.mimeType, file.data.size(), std::nullopt};
        if (planning::isTextLikeAttachment(attachment))
            attachment.text =
                js::decodeUtf8(std::string_view(reinterpret_cast<const char*>(file.data.data()), file.data.size())).text;
        listed.push_back(std::move(attachment));
    }
    return planning::inlineAttachments(listed);
}

} // namespace zornes::runs
