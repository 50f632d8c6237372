#include "core/embedding/embedding_cache.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"

namespace zornes::embedding {

std::string cacheKey(std::string_view text)
{
    return js::jsSlice(js::collapseWhitespace(text), 0, kCacheKeyLength);
}

std::optional<DenseVector> EmbeddingCache::get(const std::string& key) const
{
    auto it = m_index.find(key);
    if (it == m_index.end())
        return std::nullopt;
    return it->second->second;
}

void EmbeddingCache::store(const std::string& key, DenseVector vector)
{
    if (auto it = m_index.find(key); it != m_index.end()) {
        m_order.erase(it->second);
        m_index.erase(it);
    }
    m_order.emplace_back(key, std::move(vector));
    m_index[key] = std::prev(m_order.end());
    while (m_order.size() > m_capacity) {
        m_index.erase(m_order.front().first);
        m_order.pop_front();
    }
}

} // namespace zornes::embedding
