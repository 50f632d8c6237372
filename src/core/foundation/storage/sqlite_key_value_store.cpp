/*
 * Reads, writes and removes settings through the kv table functions and turns each Result into a
 * plain answer, a value or nothing, true or false, so a caller of get cannot tell a missing
 * setting from one that failed to read.
 */
#include "core/foundation/storage/sqlite_key_value_store.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/storage/kv_table.hpp"

namespace zornes::storage {

namespace {

/// Logs a failure unless it is the database's own failure, which was logged when it was found.
bool succeeded(const Result<void>& result, const SqliteDatabase& database, const std::string& key)
{
    if (result.has_value())
        return true;
    // failure() does not cover a database that only refuses writes, so there each refused setting
    // is still logged with its key.
    if (!database.failure())
        log::warn("[storageService]", "Writing setting {} failed: {}", key, result.error().message);
    return false;
}

} // namespace

std::optional<std::string> SqliteKeyValueStore::get(const std::string& key)
{
    auto value = readKv(m_database, key);
    if (value.has_error()) {
        if (!m_database.failure())
            log::warn("[storageService]", "Reading setting {} failed: {}", key, value.error().message);
        return std::nullopt;
    }
    return *value;
}

bool SqliteKeyValueStore::write(const std::string& key, const std::string& value)
{
    return succeeded(writeKv(m_database, key, value), m_database, key);
}

bool SqliteKeyValueStore::erase(const std::string& key)
{
    return succeeded(removeKv(m_database, key), m_database, key);
}

} // namespace zornes::storage
