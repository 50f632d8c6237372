/*
 * Keeps recently used artifacts decoded, so repeated reads need not load and parse them again. A
 * lookup answers from a list ordered newest first, or decodes the stored text on the worker pool
 * and then tries to keep it. Storage notices remove entries and advance a counter, by which a
 * suspended read learns that its result may be stale. Results are shared, so a caller may hold one
 * after its entry is dropped.
 */
#include "core/bridge/methods/artifact_window_cache.hpp"

#include "core/bridge/methods/artifact_summary_index.hpp"
#include "core/foundation/storage/store_reader.hpp"
#include "core/foundation/storage/stored_text.hpp"
#include "core/runs/value_or_throw.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

namespace zornes::bridge {

namespace {

std::optional<DecodedArtifact> decodeStored(const std::string& text)
{
    auto stored = storage::parseStoredText(storage::Store::Artifacts, text);
    if (!stored)
        return std::nullopt;
    // The content moves out of the tree before the record is read, so it is never copied.
    std::string content;
    if (auto found = stored->find("content"); found != stored->end() && found->is_string()) {
        // A moved-from string has no defined value, so an empty one replaces it and the field
        // stays text for the record reader.
        content = std::move(found->get_ref<std::string&>());
        *found = std::string();
    }
    runs::ArtifactRecord record = runs::artifactRecordFromJson(*stored);
    return DecodedArtifact{std::move(record), js::IndexedUtf16Text(std::move(content))};
}

} // namespace

ArtifactWindowCache::ArtifactWindowCache(storage::StorageService& storage)
    : m_storage(storage), m_subscription(m_storage.onArtifactsChanged([this](const Json& key) { told(key); }))
{
}

void ArtifactWindowCache::told(const Json& key)
{
    // Counted even when no entry matches, because a read still in flight is not in the list yet. A
    // change to another artifact also stops that read from being kept, which costs only a later
    // decode.
    ++m_changes;
    if (key.is_string()) {
        m_kept.remove_if([&](const auto& kept) { return kept.first == key.get_ref<const std::string&>(); });
    } else if (key.is_object() && key.contains("runId") && key["runId"].is_string()) {
        const std::string& runId = key["runId"].get_ref<const std::string&>();
        m_kept.remove_if([&](const auto& kept) { return artifactRunId(kept.second->record) == runId; });
    } else {
        m_kept.clear();
    }
}

bool ArtifactWindowCache::keeps(const std::string& artifactId) const
{
    return std::any_of(m_kept.begin(), m_kept.end(), [&](const auto& kept) { return kept.first == artifactId; });
}

void ArtifactWindowCache::keep(const std::string& artifactId, SharedDecodedArtifact artifact)
{
    // An oversized artifact is turned away here, since at the front it would push the total over
    // the limit and evict everything.
    const std::size_t bytes = artifact->content.text().size();
    if (bytes > KEPT_BYTES)
        return;
    // Two overlapping calls can both miss and decode the same artifact; the later one replaces the
    // entry instead of adding a duplicate.
    m_kept.remove_if([&](const auto& kept) { return kept.first == artifactId; });
    m_kept.emplace_front(artifactId, std::move(artifact));
    std::size_t total = 0;
    std::size_t count = 0;
    // Erased entries still count towards `total`, so everything older than the first one over the
    // limit goes too. With a limit of 10 and sizes 6, 5, 1, the totals run 6, 11, 12 and only the
    // first stays.
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        total += it->second->content.text().size();
        it = ++count > KEPT || total > KEPT_BYTES ? m_kept.erase(it) : std::next(it);
    }
}

boost::asio::awaitable<SharedDecodedArtifact> ArtifactWindowCache::decoded(std::string artifactId,
                                                                           core::WorkerPool& parser)
{
    auto kept = std::find_if(m_kept.begin(), m_kept.end(), [&](const auto& each) { return each.first == artifactId; });
    if (kept != m_kept.end()) {
        // Relinks the node at the front without copying, which makes it the last to be evicted.
        m_kept.splice(m_kept.begin(), m_kept, kept);
        co_return m_kept.front().second;
    }
    const uint64_t changes = m_changes;
    // The text may be tens of megabytes: it is read, as well as decoded, on the pool.
    auto decoding = parser.run([database = runs::valueOrThrow(m_storage.fileToRead()), artifactId]() -> SharedDecodedArtifact {
        auto text = runs::valueOrThrow(storage::StoreReader(database).text(storage::Store::Artifacts, Json(artifactId)));
        // An artifact that is gone and one that cannot be parsed both answer null, and null is
        // never kept.
        if (!text)
            return nullptr;
        auto artifact = decodeStored(*text);
        return artifact ? std::make_shared<const DecodedArtifact>(std::move(*artifact)) : nullptr;
    });
    SharedDecodedArtifact artifact = co_await std::move(decoding);
    // A change told meanwhile may have made what was read stale: it answers this call and is not kept.
    if (artifact && m_changes == changes)
        keep(artifactId, artifact);
    co_return artifact;
}

} // namespace zornes::bridge
