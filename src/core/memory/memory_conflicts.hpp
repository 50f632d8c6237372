#pragma once
// `hmemConflicts`: finds pairs of memories that contradict each other
// (opposing terms, different numbers in near-duplicates), keeps them in the
// store `hmem_conflicts` until the user resolves them, and carries out the
// resolution. Core thread only.

#include "core/memory/memory_store.hpp"

#include <optional>
#include <string>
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

/// The conflict of A and B, or nothing below 0.4.
std::optional<ConflictScore> scoreConflict(const MemoryRecord& a, const MemoryRecord& b);

/// "keep_a", "keep_b", "keep_both", "delete_both" or "merge".
bool isResolution(const std::string& text);

class HmemConflicts {
public:
    explicit HmemConflicts(HmemStore& store, storage::StorageService& storage) : m_store(store), m_storage(storage) {}

    /// Saves and gives the conflicts among `memories` not already open.
    std::vector<MemoryConflict> scan(const std::vector<MemoryRecord>& memories);
    /// Carries out the resolution; an unknown conflict or a missing memory does nothing (false).
    bool resolve(const std::string& conflictId, const std::string& resolution, const std::vector<MemoryRecord>& memories);
    /// Every conflict on file; damaged ones are skipped.
    std::vector<MemoryConflict> list();

private:
    HmemStore& m_store;
    storage::StorageService& m_storage;
};

} // namespace zornes::memory
