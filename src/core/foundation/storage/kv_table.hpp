#pragma once
// The `kv` table of the database: small texts under fixed key names, read and
// written inside whatever transaction the caller holds. Core thread only.

#include "core/foundation/result.hpp"
#include "core/foundation/storage/sqlite_database.hpp"

#include <optional>
#include <string>

namespace zornes::storage {

Result<std::optional<std::string>> readKv(SqliteDatabase& database, const std::string& key);
Result<void> writeKv(SqliteDatabase& database, const std::string& key, const std::string& value);
Result<void> removeKv(SqliteDatabase& database, const std::string& key);

} // namespace zornes::storage
