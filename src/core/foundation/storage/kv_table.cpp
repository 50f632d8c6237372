/*
 * Reads, replaces and deletes single rows of `kv` through bound parameters, handing database
 * errors back to the caller.
 */
#include "core/foundation/storage/kv_table.hpp"

namespace zornes::storage {

Result<std::optional<std::string>> readKv(SqliteDatabase& database, const std::string& key)
{
    auto statement = database.prepare("SELECT v FROM kv WHERE k = ?1");
    if (statement.has_error())
        return statement.error();
    auto row = statement->bindText(1, key).step();
    if (row.has_error())
        return row.error();
    // No row gives an empty optional, which the caller can tell apart from a stored empty text.
    if (!*row)
        return ok(std::optional<std::string>());
    return ok(std::optional<std::string>(statement->columnText(0)));
}

Result<void> writeKv(SqliteDatabase& database, const std::string& key, const std::string& value)
{
    // Replacing relies on `k` being unique in the table; otherwise each write would add another
    // row.
    auto statement = database.prepare("INSERT OR REPLACE INTO kv (k, v) VALUES (?1, ?2)");
    if (statement.has_error())
        return statement.error();
    return statement->bindText(1, key).bindText(2, value).run();
}

Result<void> removeKv(SqliteDatabase& database, const std::string& key)
{
    auto statement = database.prepare("DELETE FROM kv WHERE k = ?1");
    if (statement.has_error())
        return statement.error();
    // To SQLite, a DELETE that matches no row is a success.
    return statement->bindText(1, key).run();
}

} // namespace zornes::storage
