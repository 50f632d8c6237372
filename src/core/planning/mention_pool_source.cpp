#include "core/planning/mention_pool_source.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/storage/store_reader.hpp"
#include "core/planning/attachment_block.hpp"

#include <set>

namespace zornes::planning {

namespace {

Json popupItem(const MentionItem& item)
{
    Json entry = toJson(item);
    entry.erase("content");
    return entry;
}

Json popupItems(const std::vector<MentionItem>& items)
{
    Json list = Json::array();
    for (const MentionItem& item : items)
        list.push_back(popupItem(item));
    return list;
}

} // namespace

StoredMentionLists readStoredMentionLists(const std::filesystem::path& database)
{
    StoredMentionLists lists;
    storage::StoreReader reader(database);
    // Each artifact becomes its item as it is read, so the store is never held whole.
    Json artifacts = Json::array();
    auto walked = reader.visit(storage::Store::Artifacts, [&artifacts](Json record) -> Result<void> {
        artifacts.push_back(popupItem(artifactMentionItem(record)));
        return {};
    });
    if (walked.has_value())
        lists.artifacts = std::move(artifacts);
    else
        log::error("[mention]", "getAllArtifacts failed: {}", walked.error().message);
    std::vector<Json> memories;
    walked = reader.visit(storage::Store::Memories, [&memories](Json record) -> Result<void> {
        memories.push_back(std::move(record));
        return {};
    });
    if (walked.has_value())
        lists.memories = popupItems(buildMentionPool({}, {}, {}, memories).memories);
    else
        log::error("[memories]", "pool refresh failed: {}", walked.error().message);
    return lists;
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

Json mentionPoolToPopupJson(const StoredMentionLists& stored, const std::vector<PendingAttachment>& pending,
                            const std::vector<Json>& skills)
{
    MentionPool pool = buildMentionPool(skills, {}, pending, {});
    Json out{{"skills", popupItems(pool.skills)}};
    if (!stored.artifacts.is_null()) {
        Json artifacts = stored.artifacts;
        for (const Json& file : popupItems(pool.artifacts))
            artifacts.push_back(file);
        out["artifacts"] = std::move(artifacts);
    }
    if (!stored.memories.is_null())
        out["memories"] = stored.memories;
    out["formats"] = popupItems(pool.formats);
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
