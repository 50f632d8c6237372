#pragma once
// Reads the mention pool from storage: every stored artifact, every memory,
// the files waiting in the composer's tray and the output formats. A list that
// cannot be read is reported as missing, so the page keeps the one it had.
// The skills come from the skill catalogue, handed in. Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/planning/mentions.hpp"

#include <functional>
#include <vector>

namespace zornes::planning {

struct StoredMentionPool {
    MentionPool pool;
    bool artifactsRead = true;
    bool memoriesRead = true;
};

/// The skill catalogue's elements, every skill enabled or not.
using SkillsSource = std::function<std::vector<Json>()>;

/// The pool as stored now; failures are logged and leave their list empty.
StoredMentionPool readMentionPool(storage::StorageService& storage, const std::vector<PendingAttachment>& pending,
                                  const std::vector<Json>& skills = {});

/// {skills, artifacts, memories, formats} for the popup, items without their content; a list that could
/// not be read is absent.
Json mentionPoolToPopupJson(const StoredMentionPool& stored);

/// Reads [{name, size}]; entries without a text name are skipped.
std::vector<PendingAttachment> pendingAttachmentsFromJson(const Json& value);

} // namespace zornes::planning
