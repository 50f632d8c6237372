#pragma once
// The revision of a record that several writers touch (a run and its
// artifacts): a count in the record's `revision` field that the storage
// service moves by one at every write, kept also in a column beside the text
// so that the check reads no text. A record without one reads as revision
// 0, so files written before revisions existed keep working, and so does a
// damaged one. A write names the
// revision it was made from (the `revision` of the record it read, 0 for a new
// record) and is refused when the stored record has moved past it. Core thread
// only, but the pure helpers.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/storage/sqlite_database.hpp"
#include "core/foundation/storage/store_catalog.hpp"

#include <cstdint>
#include <optional>

namespace zornes::storage {

/// The code of a write refused because the record changed since it was read; the error's data is
/// {"revision": the stored record's revision}.
inline constexpr const char* STALE_REVISION = "stale_revision";
/// The field a revisioned record carries its revision in.
inline constexpr const char* REVISION_FIELD = "revision";

/// Whether writes to the store name the revision they were made from (runs and artifacts).
bool isRevisioned(Store store);

/// The record's `revision`: a non-negative integer, else 0.
int64_t recordRevision(const Json& record);

/// The revision of the record stored under the key (0 when it has none), or nothing when none is stored.
/// Reads the revision column; only a record written without it has its text parsed.
Result<std::optional<int64_t>> storedRevision(SqliteDatabase& database, Store store, const Json& key);

/// The refusal of a write made from `madeFrom` over a record that is at `current`.
Error staleRevision(Store store, const Json& key, int64_t madeFrom, int64_t current);

/// The revision from the error of a refused write, or nothing when the error is another.
std::optional<int64_t> staleRevisionOf(const Error& error);

} // namespace zornes::storage
