#pragma once
// `hmemConflicts`: finds pairs of memories that contradict each other
// (opposing terms, different numbers in near-duplicates), keeps them in the
// store `hmem_conflicts` until the user resolves them, and carries out the
// resolution. The pair scan runs on the worker pool over a snapshot; its
// findings are recorded on the core thread. Core thread only.

#include "core/foundation/worker_pool.hpp"
#include "core/memory/memory_store.hpp"

#include <boost/asio/awaitable.hpp>

#include <bitset>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zornes::memory {

struct MemoryConflict {
    std::string id;
    std::string memoryAId;
    std::string memoryBId;
    std::string reason;
    int64_t detectedAt = 0;
    double confidence = 0;
    std::optional<std::string> resolution;
    std::optional<int64_t> resolvedAt;
};

Json toJson(const MemoryConflict& conflict);
std::optional<MemoryConflict> conflictFromJson(const Json& value);

struct ConflictScore {
    double confidence = 0;
    std::string reason;
};

/// What the conflict score reads from one memory's text, found once per memory instead of once per pair.
struct ConflictTraits {
    /// Which opposing patterns match: bit 2p the first of pair p, bit 2p + 1 the second.
    std::bitset<12> opposing;
    std::optional<std::string> number;
    /// Lower-cased entity names, sorted and distinct.
    std::vector<std::string> entities;
};

ConflictTraits conflictTraits(const MemoryRecord& memory);

/// The conflict of A and B, or nothing below 0.4.
std::optional<ConflictScore> scoreConflict(const MemoryRecord& a, const ConflictTraits& ta, const MemoryRecord& b,
                                           const ConflictTraits& tb);
std::optional<ConflictScore> scoreConflict(const MemoryRecord& a, const MemoryRecord& b);

/// Id pairs of the unresolved conflicts, both ways round.
using OpenPairs = std::set<std::pair<std::string, std::string>>;

/// A conflicting pair found by the scan: positions in the list scanned, the earlier first.
struct FoundConflict {
    std::size_t first = 0;
    std::size_t second = 0;
    ConflictScore score;
};

/// The most conflicts one scan records; a larger store waits for the user to resolve the strongest first.
inline constexpr std::size_t CONFLICTS_PER_SCAN = 50;

/// Every pair of the list (each earlier with each later one) that conflicts and is not open, highest
/// confidence first (list order among equals). Pure; any thread.
std::vector<FoundConflict> findConflicts(const std::vector<MemoryRecord>& memories, const OpenPairs& open);

/// "keep_a", "keep_b", "keep_both", "delete_both" or "merge".
bool isResolution(const std::string& text);

class HmemConflicts {
public:
    HmemConflicts(HmemStore& store, storage::StorageService& storage, core::WorkerPool& pool)
        : m_store(store), m_storage(storage), m_pool(pool)
    {
    }

    /// Saves, in one transaction, and gives the conflicts among `memories` not already open: the strongest
    /// `CONFLICTS_PER_SCAN`, highest confidence first. The pairs are scored on the pool;
    /// a memory deleted meanwhile gives no conflict, one changed meanwhile is scored again as it is now.
    boost::asio::awaitable<std::vector<MemoryConflict>> scan(std::vector<MemoryRecord> memories);
    /// Carries out the resolution; an unknown conflict or a missing memory does nothing (false).
    bool resolve(const std::string& conflictId, const std::string& resolution, const std::vector<MemoryRecord>& memories);
    /// Every conflict on file; damaged ones are skipped.
    std::vector<MemoryConflict> list();

private:
    OpenPairs openPairs();

    HmemStore& m_store;
    storage::StorageService& m_storage;
    core::WorkerPool& m_pool;
};

} // namespace zornes::memory
