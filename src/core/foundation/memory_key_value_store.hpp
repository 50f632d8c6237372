#pragma once
// A KeyValueStore held in memory, for tests and for a core without a database.
// Writes can be made to fail, to test callers that must survive a full store.
// Core thread only.

#include "core/foundation/key_value_store.hpp"

#include <map>
#include <optional>
#include <string>

namespace zornes {

class MemoryKeyValueStore : public KeyValueStore {
public:
    std::optional<std::string> get(const std::string& key) override;

    /// While set, every set and remove fails and changes nothing.
    void failWrites(bool fail) { m_failWrites = fail; }
    /// Every stored pair, in key order.
    const std::map<std::string, std::string>& entries() const { return m_entries; }

protected:
    bool write(const std::string& key, const std::string& value) override;
    bool erase(const std::string& key) override;

private:
    std::map<std::string, std::string> m_entries;
    bool m_failWrites = false;
};

} // namespace zornes
