#include "core/foundation/memory_key_value_store.hpp"

namespace zornes {

std::optional<std::string> MemoryKeyValueStore::get(const std::string& key)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return std::nullopt;
    return it->second;
}

bool MemoryKeyValueStore::write(const std::string& key, const std::string& value)
{
    if (m_failWrites)
        return false;
    m_entries[key] = value;
    return true;
}

bool MemoryKeyValueStore::erase(const std::string& key)
{
    if (m_failWrites)
        return false;
    m_entries.erase(key);
    return true;
}

} // namespace zornes
