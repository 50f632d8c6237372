#pragma once
// The vectors already embedded, keyed by normalised text: at most 4,096
// entries, in the order they were stored (storing a key again makes it the
// newest; reading does not), the oldest dropped first. Core thread only.

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zornes::embedding {

using DenseVector = std::vector<float>;

inline constexpr std::size_t kCacheCapacity = 4'096;
/// Keys keep this many UTF-16 units of the folded text.
inline constexpr int64_t kCacheKeyLength = 2'000;

/// The text trimmed, every white-space run one blank, cut to its first 2,000 UTF-16 units.
std::string cacheKey(std::string_view text);

class EmbeddingCache {
public:
    explicit EmbeddingCache(std::size_t capacity = kCacheCapacity) : m_capacity(capacity) {}

    /// A copy of the vector stored under `key`.
    std::optional<DenseVector> get(const std::string& key) const;
    /// Stores `vector` as the newest entry, dropping the oldest beyond the capacity.
    void store(const std::string& key, DenseVector vector);
    std::size_t size() const { return m_order.size(); }

private:
    using Entry = std::pair<std::string, DenseVector>;

    std::size_t m_capacity;
    std::list<Entry> m_order;
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
};

} // namespace zornes::embedding
