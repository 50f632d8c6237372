#include "core/planning/mention_pool_source.hpp"

#include "core/foundation/logger.hpp"
#include "core/planning/attachment_block.hpp"

#include <set>

namespace zornes::planning {

namespace {

Json popupItems(const std::vector<MentionItem>& items)
{
    Json list = Json::array();
    for (const MentionItem& item : items) {
        Json entry = toJson(item);
        entry.erase("content");
        list.push_back(std::move(entry));
    }
    return list;
}

} // namespace

StoredMentionPool readMentionPool(storage::StorageService& storage, const std::vector<PendingAttachment>& pending,
                                  const std::vector<Json>& skills)
{
    StoredMentionPool stored;
    storage::Records artifacts;
    if (auto read = storage.getAllArtifacts()) {
        artifacts = std::move(*read);
    } else {
        stored.artifactsRead = false;
        log::error("[mention]", "getAllArtifacts failed: {}", read.error().message);
    }
    storage::Records memories;
    if (auto read = storage.getMemories()) {
        memories = std::move(*read);
    } else {
        stored.memoriesRead = false;
        log::error("[memories]", "pool refresh failed: {}", read.error().message);
    }
    stored.pool = buildMentionPool(skills, artifacts, pending, memories);
    return stored;
}

MentionPool readMentionedPool(storage::StorageService& storage, std::string_view prompt,
                              const std::vector<PendingAttachment>& pending, const std::vector<Json>& skills)
{
    storage::Records artifacts;
    storage::Records memories;
    bool memoriesMentioned = false;
    std::set<std::string> seen;
    for (const Mention& mention : mentionsIn(prompt)) {
        if (mention.kind == "memory")
            memoriesMentioned = true;
        // Each artifact is read once, however often the prompt mentions it.
        if (mention.kind != "artifact" || !seen.insert(mention.id).second)
            continue;
        if (auto read = storage.getArtifact(Json(mention.id))) {
            if (*read)
                artifacts.push_back(std::move(**read));
        } else {
            log::error("[mention]", "getArtifact {} failed: {}", mention.id, read.error().message);
        }
    }
    if (memoriesMentioned) {
        if (auto read = storage.getMemories())
            memories = std::move(*read);
        else
            log::error("[memories]", "pool refresh failed: {}", read.error().message);
    }
    return buildMentionPool(skills, artifacts, pending, memories);
}

Json mentionPoolToPopupJson(const StoredMentionPool& stored)
{
    Json out{{"skills", popupItems(stored.pool.skills)}};
    if (stored.artifactsRead)
        out["artifacts"] = popupItems(stored.pool.artifacts);
    if (stored.memoriesRead)
        out["memories"] = popupItems(stored.pool.memories);
    out["formats"] = popupItems(stored.pool.formats);
    return out;
}

std::vector<PendingAttachment> pendingAttachmentsFromJson(const Json& value)
{
    std::vector<PendingAttachment> files;
    if (!value.is_array())
        return files;
    for (const Json& entry : value) {
        if (!entry.is_object() || !entry.contains("name") || !entry.at("name").is_string())
            continue;
        files.push_back({entry.at("name").get<std::string>(), attachmentSizeOf(entry.value("size", Json()))});
    }
    return files;
}

} // namespace zornes::planning
