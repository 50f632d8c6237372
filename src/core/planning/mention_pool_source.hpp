#pragma once
// Reads the mention pool from storage: every stored artifact, every memory,
// the files waiting in the composer's tray and the output formats. The
// popup's lists of stored things are read and parsed on a worker, through a
// connection of their own, and kept until the artifacts or the memories
// change, so that opening the popup costs the core thread a copy of a list.
// A list that cannot be read is reported as missing, so the page keeps the
// one it had. The skills come from the skill catalogue, handed in. A run's
// start reads only the part of the pool its prompt mentions, so that its cost
// follows the prompt, not the size of the workspace. Core thread only, but
// `readStoredMentionLists`.
#include "core/foundation/json.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/planning/mentions.hpp"

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace zornes::planning {

/// The skill catalogue's elements, every skill enabled or not.
using SkillsSource = std::function<std::vector<Json>()>;

/// The popup's items of what is stored, without their content: the artifacts in key order, the memories
/// in the pool's order; null where the store could not be read.
struct StoredMentionLists {
    Json artifacts = nullptr;
    Json memories = nullptr;
};

/// Reads both lists through a connection of its own to `database`; failures are logged. Any thread.
StoredMentionLists readStoredMentionLists(const std::filesystem::path& database);

/// The pool as far as the mentions of `prompt` reach into storage: the artifacts it mentions, read by id,
/// and the memories only when it mentions one. `expandMentions` of the prompt over it gives what it gives
/// over the whole pool. Failures are logged and leave their items out.
MentionPool readMentionedPool(storage::StorageService& storage, std::string_view prompt,
                              const std::vector<PendingAttachment>& pending, const std::vector<Json>& skills = {});

/// {skills, artifacts, memories, formats} for the popup, items without their content: the stored artifacts
/// followed by the pending files; a stored list that could not be read is absent.
Json mentionPoolToPopupJson(const StoredMentionLists& stored, const std::vector<PendingAttachment>& pending,
                            const std::vector<Json>& skills);

/// Reads [{name, size}]; entries without a text name are skipped.
std::vector<PendingAttachment> pendingAttachmentsFromJson(const Json& value);

} // namespace zornes::planning
