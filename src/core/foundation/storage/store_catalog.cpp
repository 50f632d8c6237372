#include "core/foundation/storage/store_catalog.hpp"

#include "core/foundation/logger.hpp"

#include <fmt/format.h>

#include <set>
#include <vector>

namespace zornes::storage {

namespace {

// STRICT keeps keys as given, so 1 and "1" stay two keys, numbers sorting before text. The revision comes
// before the text: a column after a text of megabytes is reached only by walking the text's overflow pages.
std::string createStoreSql(const StoreInfo& store, const char* table)
{
    return fmt::format("CREATE TABLE IF NOT EXISTS \"{}\" (k ANY PRIMARY KEY NOT NULL, {}v TEXT NOT NULL) STRICT",
                       table, store.revisioned ? "revision INTEGER, " : "");
}

std::string createStoreSql(const StoreInfo& store)
{
    return createStoreSql(store, store.name);
}

std::string createByRunSql()
{
    return fmt::format("CREATE INDEX IF NOT EXISTS \"by-run\" ON \"artifacts\" ({})", BY_RUN_EXPRESSION);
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
        if (auto created = database.exec(createByRunSql()); created.has_error())
            return created.error();
    }
    if (auto stamped = database.exec(fmt::format("PRAGMA user_version = {}", DATABASE_VERSION)); stamped.has_error())
        return stamped.error();
    return transaction->commit();
}

/// Rebuilds a revisioned store's table of an older file with the revision column, filled from the texts
/// (the column must come before the text, which adding it would not do); the texts stay as they are.
Result<void> rebuildWithRevisions(SqliteDatabase& database, Store store)
{
    const StoreInfo& info = storeInfo(store);
    const std::string rebuilt = std::string(info.name) + "-rebuilt";
    for (const std::string& sql : {
             createStoreSql(info, rebuilt.c_str()),
             fmt::format("INSERT INTO \"{}\" (k, revision, v) SELECT k, {}, v FROM {}", rebuilt, REVISION_IN_TEXT,
                         quotedTable(store)),
             "DROP TABLE " + quotedTable(store),
             fmt::format("ALTER TABLE \"{}\" RENAME TO {}", rebuilt, quotedTable(store)),
         })
        if (auto done = database.exec(sql); done.has_error())
            return done.error();
    if (store == Store::Artifacts)
        return database.exec(createByRunSql());
    return {};
}

/// The tables of the file that have a revision column.
Result<std::set<std::string, std::less<>>> tablesWithRevisionColumn(SqliteDatabase& database)
{
    auto statement = database.prepare("SELECT t.name FROM sqlite_schema AS t, pragma_table_info(t.name) AS c "
                                      "WHERE t.type = 'table' AND c.name = 'revision'");
    if (statement.has_error())
        return statement.error();
    std::set<std::string, std::less<>> tables;
    while (true) {
        auto row = statement->step();
        if (row.has_error())
            return row.error();
        if (!*row)
            return tables;
        tables.insert(statement->columnText(0));
    }
}

/// Gives the revisioned stores that lack it the revision column, in one transaction.
Result<void> addRevisionColumns(SqliteDatabase& database)
{
    auto present = tablesWithRevisionColumn(database);
    if (present.has_error())
        return present.error();
    std::vector<Store> missing;
    for (std::size_t i = 0; i < STORES.size(); ++i)
        if (STORES[i].revisioned && !present->contains(STORES[i].name))
            missing.push_back(static_cast<Store>(i));
    if (missing.empty())
        return {};
    auto transaction = Transaction::begin(database);
    if (transaction.has_error())
        return transaction.error();
    for (Store store : missing)
        if (auto rebuilt = rebuildWithRevisions(database, store); rebuilt.has_error())
            return rebuilt.error();
    if (auto committed = transaction->commit(); committed.has_error())
        return committed.error();
    log::info("[storageService]", "Database {}: the revisions of runs and artifacts now have a column of their own",
              database.path().string());
    return {};
}

} // namespace

bool hasRevisionColumn(const SqliteDatabase& database, Store store)
{
    return database.hasRevisionColumn(storeInfo(store).name);
}

void readRevisionColumns(SqliteDatabase& database)
{
    auto tables = tablesWithRevisionColumn(database);
    database.setRevisionColumns(tables.has_value() ? std::move(*tables) : std::set<std::string, std::less<>>());
}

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
    // Without the column (a file that cannot be written, or whose rebuild failed) revisions are read from
    // the texts, as before it.
    if (!database.writeFailure())
        if (auto added = addRevisionColumns(database); added.has_error())
            log::warn("[storageService]", "Revisions stay in the texts of {}: {}", path, added.error().message);
    readRevisionColumns(database);
}

} // namespace zornes::storage
