#pragma once
// Records the core could not write because the database cannot be written,
// held in memory for this process and read over the stored ones, so that what
// the screen reads is what the core knows (a run marked interrupted at start
// reads as interrupted). They are never written later. Core thread only.

#include "core/foundation/json.hpp"

#include <map>
#include <string>
#include <vector>

namespace zornes::storage {

class UnsavedRecords {
public:
    void keep(const Json& key, Json record);
    void forget(const Json& key);
    bool empty() const { return m_records.empty(); }
    /// The unsaved record under the key, or null.
    const Json* find(const Json& key) const;
    /// Replaces every record (keyed by `keyField`) that has an unsaved one.
    void overlay(std::vector<Json>& records, const char* keyField) const;

private:
    /// By the key's JSON text, so that 1 and "1" stay two keys.
    std::map<std::string, Json> m_records;
};

} // namespace zornes::storage
