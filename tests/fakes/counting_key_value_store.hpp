#pragma once
// Settings in memory that count their reads, for tests of readers that keep
// what they read. Core thread only.

#include "core/foundation/memory_key_value_store.hpp"

namespace zornes::fakes {

class CountingKeyValueStore : public MemoryKeyValueStore {
public:
    std::optional<std::string> get(const std::string& key) override
    {
        ++reads;
        return MemoryKeyValueStore::get(key);
    }
    int reads = 0;
};

} // namespace zornes::fakes
