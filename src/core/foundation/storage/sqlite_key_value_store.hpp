#pragma once
// The KeyValueStore of the application: the `kv` table of the database file.
// A missing, damaged or unreadable value reads as nothing and a failed write
// answers false; both are logged, neither throws. Core thread only.

#include "core/foundation/key_value_store.hpp"
#include "core/foundation/storage/sqlite_database.hpp"

namespace zornes::storage {

class SqliteKeyValueStore : public KeyValueStore {
public:
    /// Uses the connection of the storage service; it must outlive this store.
    explicit SqliteKeyValueStore(SqliteDatabase& database) : m_database(database) {}

    std::optional<std::string> get(const std::string& key) override;

protected:
    bool write(const std::string& key, const std::string& value) override;
    bool erase(const std::string& key) override;

private:
    SqliteDatabase& m_database;
};

} // namespace zornes::storage
