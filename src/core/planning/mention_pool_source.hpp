#pragma once
// Reads the mention pool from storage: every stored artifact, every memory,
// the files waiting in the composer's tray and the output formats. A list that
// cannot be read is reported as missing, so the page keeps the one it had.
// The skills come from the skill catalogue, handed in. A run's start reads
// only the part of the pool its prompt mentions, so that its cost follows the
// prompt, not the size of the workspace. Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/planning/mentions.hpp"

#include <functional>
#include <string_view>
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

/// The pool as far as the mentions of `prompt` reach into storage: the artifacts it mentions, read by id,
/// and the memories only when it mentions one. `expandMentions` of the prompt over it gives what it gives
/// over the whole pool. Failures are logged and leave their items out.
MentionPool readMentionedPool(storage::StorageService& storage, std::string_view prompt,
                              const std::vector<PendingAttachment>& pending, const std::vector<Json>& skills = {});

/// {skills, artifacts, memories, formats} for the popup, items without their content; a list that could
/// not be read is absent.
Json mentionPoolToPopupJson(const StoredMentionPool& stored);

/// Reads [{name, size}]; entries without a text name are skipped.
std::vector<PendingAttachment> pendingAttachmentsFromJson(const Json& value);

} // namespace zornes::planning
