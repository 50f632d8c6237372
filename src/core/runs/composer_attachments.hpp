#pragma once
// What the files attached in the composer add to a run's prompt: their names
// and sizes for the mention pool, and the attachment block that lists them and
// inlines the text-like ones. Pure; any thread.

#include "core/planning/mentions.hpp"
#include "core/runs/attachment_resolver.hpp"

#include <string>
#include <vector>

namespace zornes::runs {

/// The attached files as the mention pool lists them.
std::vector<planning::PendingAttachment> pendingAttachmentsOf(const std::vector<RunAttachment>& files);

/// The manifest of the attached files with the text of the text-like ones; empty for no files.
std::string attachmentBlockOf(const std::vector<RunAttachment>& files);

} // namespace zornes::runs
