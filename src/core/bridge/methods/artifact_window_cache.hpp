#pragma once
// `ArtifactWindowCache`: the artifacts "artifact.get" paged last, decoded once
// and kept with an index of their UTF-16 positions, so that an agent paging a
// large artifact window by window does not have its stored text read and
// decoded again for each window. It keeps at most KEPT artifacts and
// KEPT_BYTES of their content; a larger artifact is decoded for its call
// alone. The text is read and decoded on a worker pool, through a connection
// of its own. The storage service tells it every change: a saved or deleted
// artifact is dropped, a deleted run's artifacts go with it, an import drops
// all. Core thread only; what it hands out never changes, so a worker may read it.

#include "core/foundation/js/indexed_utf16_text.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/storage/storage_subscription.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/runs/artifact_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace zornes::bridge {

/// A stored artifact decoded: the record without its content, and the content indexed.
struct DecodedArtifact {
    runs::ArtifactRecord record;
    js::IndexedUtf16Text content;
};

using SharedDecodedArtifact = std::shared_ptr<const DecodedArtifact>;

class ArtifactWindowCache {
public:
    /// Artifacts kept at once; the one paged longest ago goes first.
    static constexpr std::size_t KEPT = 4;
    /// Content bytes kept at once.
    static constexpr std::size_t KEPT_BYTES = std::size_t{160} << 20;

    /// Listens to `storage`'s artifact writes while it lives.
    explicit ArtifactWindowCache(storage::StorageService& storage);
    ArtifactWindowCache(const ArtifactWindowCache&) = delete;
    ArtifactWindowCache& operator=(const ArtifactWindowCache&) = delete;

    /// The stored artifact, decoded on `parser` unless kept; nothing when it is not stored or its text is
    /// damaged. Throws CoreError when storage fails.
    boost::asio::awaitable<SharedDecodedArtifact> decoded(std::string artifactId, core::WorkerPool& parser);

    /// Whether the artifact is kept (for tests).
    bool keeps(const std::string& artifactId) const;

private:
    void told(const Json& key);
    void keep(const std::string& artifactId, SharedDecodedArtifact artifact);

    storage::StorageService& m_storage;
    storage::StorageSubscription m_subscription;
    /// Counts the changes told, so a decoding that a change overtook is not kept.
    uint64_t m_changes = 0;
    /// Paged last first.
    std::list<std::pair<std::string, SharedDecodedArtifact>> m_kept;
};

} // namespace zornes::bridge
