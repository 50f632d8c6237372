#pragma once
// The database's layout: version 6, nine record stores (one table each, the
// record as JSON text under its in-line key), the `by-run` index and the `kv`
// table; and the opening, which upgrades an older file step by step in one
// transaction and refuses a newer or damaged one. The revisioned stores (runs
// and artifacts) keep each record's revision in a column of its own, before
// the text, so that a write's check reads none of a large text; a file made
// before that column existed gets it at its first writable opening, filled
// from the texts. SQL is built from these fixed names only. Core thread only.

#include "core/foundation/storage/sqlite_database.hpp"

#include <array>
#include <string>

namespace zornes::storage {

inline constexpr int DATABASE_VERSION = 6;
inline constexpr const char* DATABASE_FILE_NAME = "zornes-db.sqlite";

/// One record store: its table name, the record field that is its key, the version that brought it, and
/// whether its writes name the revision they were made from (record_revision.hpp).
struct StoreInfo {
    const char* name;
    const char* keyField;
    int sinceVersion;
    bool revisioned = false;
};

enum class Store { Projects, Runs, Artifacts, Memories, MarkovianHistory, HmemAudit, HmemConflicts, ZorneSchedules, Missions };

inline constexpr std::array<StoreInfo, 9> STORES{{
    {"projects", "id", 1},
    {"runs", "id", 1, true},
    {"artifacts", "id", 1, true},
    {"memories", "id", 1},
    {"markovian_history", "id", 2},
    {"hmem_audit", "id", 3},
    {"hmem_conflicts", "id", 3},
    {"zorne_schedules", "schedule_id", 4},
    {"missions", "id", 5},
}};

inline const StoreInfo& storeInfo(Store store)
{
    return STORES[static_cast<std::size_t>(store)];
}

/// The table name quoted for SQL text.
std::string quotedTable(Store store);

/// The expression the `by-run` index is built on; queries must use it verbatim to use the index.
inline constexpr const char* BY_RUN_EXPRESSION = "json_extract(v, '$.metadata.runId')";

/// The revision a stored text carries: its `revision` when that is an integer (below 0 read as 0), else 0,
/// a damaged text included. Parses the whole text: only for texts written without the revision column.
inline constexpr const char* REVISION_IN_TEXT =
    "CASE WHEN json_valid(v) AND json_type(v, '$.revision') = 'integer' THEN max(json_extract(v, '$.revision'), 0) "
    "ELSE 0 END";

/// Whether the store's table has the revision column (a revisioned store of a file that opened read-only
/// before it was added has none; its revisions are then read from the texts). Answers what the connection
/// kept when it opened (`readRevisionColumns`), without a query.
bool hasRevisionColumn(const SqliteDatabase& database, Store store);

/// Reads once which tables of the file have the revision column and keeps it on the connection; none when
/// that cannot be read. `openSchema` does it; a connection that does not run the schema calls it itself.
void readRevisionColumns(SqliteDatabase& database);

/// Reads the version, refuses a damaged or newer file, switches to WAL and upgrades an older one.
/// On failure the database is marked unusable and the file is not touched further.
void openSchema(SqliteDatabase& database);

} // namespace zornes::storage
