/*
 * Records are held under the JSON text of their key, so the number 1 and the string "1" stay two
 * entries.
 */
#include "core/foundation/storage/unsaved_records.hpp"

namespace zornes::storage {

void UnsavedRecords::keep(const Json& key, Json record)
{
    m_records[dumpJson(key)] = std::move(record);
}

void UnsavedRecords::forget(const Json& key)
{
    m_records.erase(dumpJson(key));
}

const Json* UnsavedRecords::find(const Json& key) const
{
    auto it = m_records.find(dumpJson(key));
    return it == m_records.end() ? nullptr : &it->second;
}

void UnsavedRecords::overlay(std::vector<Json>& records, const char* keyField) const
{
    if (m_records.empty())
        return;
    // Only replaces records already listed: with 1 and 2 listed and 2 and 3 held, 2 is swapped in
    // place and 3 is not added.
    for (Json& record : records) {
        auto key = record.find(keyField);
        if (key == record.end())
            continue;
        if (const Json* unsaved = find(*key))
            record = *unsaved;
    }
}

} // namespace zornes::storage
