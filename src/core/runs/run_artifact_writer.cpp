/*
 * Saves a run's artifacts by merging the run's record over the last stored copy held in m_known,
 * whose revision goes with the write. save() builds the merge through intended() and
 * runRecordOver(); when the write is refused as stale, it reads the stored record, merges once
 * more and retries once. A successful save refreshes m_known, while adopt() and forget() change it
 * from outside.
 */
#include "core/runs/run_artifact_writer.hpp"

#include "core/foundation/json_fields.hpp"

#include <array>
#include <string_view>

namespace zornes::runs {

namespace {

/// Metadata the person sets; the run's record never carries them over the stored ones.
constexpr std::array<std::string_view, 2> PERSON_METADATA = {"pinned", "retried"};

bool personOwned(std::string_view key)
{
    for (std::string_view owned : PERSON_METADATA)
        if (key == owned)
            return true;
    return false;
}

} // namespace

ArtifactRecord runRecordOver(const ArtifactRecord& fresh, ArtifactRecord stored, bool userContent,
                             std::optional<int64_t> runVersion)
{
    if (!userContent) {
        stored.type = fresh.type;
        // Equal content keeps version and updatedAt, so a save that only changes metadata makes no
        // new version.
        if (stored.content != fresh.content) {
            stored.content = fresh.content;
            stored.updatedAt = fresh.updatedAt;
            stored.version = runVersion.value_or(stored.version + 1);
        }
    }
    // A task appended while an earlier run executed is planned in the continued one: it stays dynamic.
    const bool dynamic = flagField(stored.metadata, "isDynamic");
    if (!stored.metadata.is_object())
        stored.metadata = Json::object();
    if (fresh.metadata.is_object())
        for (const auto& [key, value] : fresh.metadata.items())
            if (!personOwned(key))
                stored.metadata[key] = value;
    // Set after the loop, since the run's own isDynamic stamp may just have overwritten the stored
    // one.
    if (dynamic)
        stored.metadata["isDynamic"] = true;
    return stored;
}

void RunArtifactWriter::adopt(const ArtifactRecord& stored)
{
    // Replacing the whole entry also clears userContent, runVersion and created, so the run may
    // write content again, as a new version.
    m_known.insert_or_assign(stored.id, Known{stored});
}

void RunArtifactWriter::forget(const std::string& id)
{
    m_known.erase(id);
}

ArtifactRecord RunArtifactWriter::intended(const ArtifactRecord& fresh, const Known& known) const
{
    // The run's own record keeps its first version while it streams; an adopted one gets one new version.
    std::optional<int64_t> version = known.created ? std::optional<int64_t>(known.stored.version) : known.runVersion;
    return runRecordOver(fresh, known.stored, known.userContent, version);
}

Result<ArtifactRecord> RunArtifactWriter::save(storage::StorageService& storage, const ArtifactRecord& fresh)
{
    auto it = m_known.find(fresh.id);
    ArtifactRecord record = it == m_known.end() ? fresh : intended(fresh, it->second);
    if (it == m_known.end())
        record.revision = 0;
    auto saved = storage.saveArtifact(toJson(record));
    if (saved.has_error() && storage::staleRevisionOf(saved.error())) {
        // Written meanwhile by someone else: merged here, once, over what is stored now.
        auto current = storage.getArtifact(Json(fresh.id));
        if (current.has_error())
            return current.error();
        if (!*current) {
            // Deleted meanwhile: stored anew.
            m_known.erase(fresh.id);
            record = fresh;
            record.revision = 0;
        } else {
            ArtifactRecord now = artifactRecordFromJson(**current);
            if (it == m_known.end()) {
                // A record found stored at the run's first save counts as adopted: differing
                // content from the run becomes its next version.
                it = m_known.emplace(fresh.id, Known{now}).first;
            } else {
                Known& known = it->second;
                // Compared before known.stored is replaced. A pin alone changes neither content
                // nor version, so the run keeps writing content; once set, the flag stays until
                // the entry is replaced or erased.
                known.userContent = known.userContent || now.content != known.stored.content ||
                                    now.version > known.stored.version;
                known.stored = std::move(now);
            }
            record = intended(fresh, it->second);
        }
        saved = storage.saveArtifact(toJson(record));
    }
    if (saved.has_error())
        return saved.error();
    record.revision = *saved;
    it = m_known.find(fresh.id);
    if (it == m_known.end()) {
        Known known{record};
        known.created = true;
        m_known.emplace(fresh.id, std::move(known));
    } else {
        Known& known = it->second;
        // Adopted at version 3, the first changed content is saved as 4; remembering 4 keeps later
        // streamed content from becoming 5, 6 and so on.
        if (!known.userContent && !known.created && record.content == fresh.content &&
            record.version != known.stored.version)
            known.runVersion = record.version;
        known.stored = record;
    }
    return record;
}

} // namespace zornes::runs
