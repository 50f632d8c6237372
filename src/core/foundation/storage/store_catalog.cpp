#include "core/foundation/storage/store_catalog.hpp"

#include "core/foundation/logger.hpp"

#include <fmt/format.h>

namespace zornes::storage {

namespace {

// STRICT keeps keys as given, so 1 and "1" stay two keys, numbers sorting before text.
std::string createStoreSql(const StoreInfo& store)
{
    return fmt::format(
        "CREATE TABLE IF NOT EXISTS \"{}\" (k ANY PRIMARY KEY NOT NULL, v TEXT NOT NULL) STRICT", store.name);
}

constexpr const char* CREATE_KV_SQL = "CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY NOT NULL, v TEXT NOT NULL) STRICT";

Result<int> readVersion(SqliteDatabase& database)
{
    auto statement = database.prepare("PRAGMA user_version");
    if (statement.has_error())
        return statement.error();
    auto row = statement->step();
    if (row.has_error())
        return row.error();
    return std::stoi(statement->columnText(0));
}

/// Every step whose store or index is missing, then the new version, in one transaction.
Result<void> upgrade(SqliteDatabase& database, int fromVersion)
{
    auto transaction = Transaction::begin(database);
    if (transaction.has_error())
        return transaction.error();
    for (const auto& store : STORES) {
        // The first four stores are created at every upgrade, the later ones when the old version lacks them.
        if (store.sinceVersion > 1 && fromVersion >= store.sinceVersion)
            continue;
        if (auto created = database.exec(createStoreSql(store)); created.has_error())
            return created.error();
    }
    if (auto created = database.exec(CREATE_KV_SQL); created.has_error())
        return created.error();
    if (fromVersion < 6) {
        const std::string sql = fmt::format("CREATE INDEX IF NOT EXISTS \"by-run\" ON \"artifacts\" ({})", BY_RUN_EXPRESSION);
        if (auto created = database.exec(sql); created.has_error())
            return created.error();
    }
    if (auto stamped = database.exec(fmt::format("PRAGMA user_version = {}", DATABASE_VERSION)); stamped.has_error())
        return stamped.error();
    return transaction->commit();
}

} // namespace

std::string quotedTable(Store store)
{
    return std::string("\"") + storeInfo(store).name + "\"";
}

void openSchema(SqliteDatabase& database)
{
    if (database.failure())
        return;
    const auto& path = database.path().string();
    auto version = readVersion(database);
    if (version.has_error()) {
        database.markUnusable(makeError(STORAGE_UNAVAILABLE, version.error().message + "; the file was left untouched"));
        return;
    }
    if (*version > DATABASE_VERSION) {
        database.markUnusable(makeError(STORAGE_UNAVAILABLE,
            fmt::format("The database {} has version {}, newer than this build's version {}; it was left untouched. "
                        "Use a newer build of the application.",
                path, *version, DATABASE_VERSION)));
        return;
    }
    if (auto wal = database.exec("PRAGMA journal_mode = WAL"); wal.has_error()) {
        database.markUnusable(wal.error());
        return;
    }
    // Commits go to the write-ahead log without a disk sync each; the log is
    // synced at its checkpoints. The file stays consistent either way, a crash
    // of the application loses nothing, and only a power cut can lose the last
    // commits. A sync per commit held the core thread up to a second on a busy disk.
    if (auto normal = database.exec("PRAGMA synchronous = NORMAL"); normal.has_error()) {
        database.markUnusable(normal.error());
        return;
    }
    if (*version < DATABASE_VERSION) {
        if (auto upgraded = upgrade(database, *version); upgraded.has_error()) {
            database.markUnusable(upgraded.error());
            return;
        }
        log::info("[storageService]", "Database {} upgraded from version {} to {}", path, *version, DATABASE_VERSION);
    }
}

} // namespace zornes::storage
