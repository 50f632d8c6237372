#pragma once
// Plain operations on one record store: put, get, list in key order, delete,
// clear. A record is a JSON object carrying its own key (a string or a finite
// number); keys and records are always bound, never spliced into SQL. A caller
// that needs several operations in one transaction opens it around them.
// Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/storage/encoded_record.hpp"
#include "core/foundation/storage/sqlite_database.hpp"
#include "core/foundation/storage/store_catalog.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zornes::storage {

/// The record's key field, or a "bad_request" error when it has no valid key.
Result<Json> recordKey(Store store, const Json& record);

/// Replaces or adds the record under its key, as it is (a revision it carries is kept, not checked).
Result<void> putRecord(SqliteDatabase& database, Store store, const Json& record);
/// Replaces or adds an encoded record under its key.
Result<void> putEncodedRecord(SqliteDatabase& database, const EncodedRecord& record);
/// The stored text of the record under the key, not parsed, or nothing.
Result<std::optional<std::string>> getRecordText(SqliteDatabase& database, Store store, const Json& key);
/// The record under the key, or nothing.
Result<std::optional<Json>> getRecord(SqliteDatabase& database, Store store, const Json& key);
/// Every record in key order.
Result<std::vector<Json>> listRecords(SqliteDatabase& database, Store store);
/// The stored text of every record in key order, not parsed.
Result<std::vector<std::string>> listRecordTexts(SqliteDatabase& database, Store store);
/// Deletes the record under the key; gives the number deleted (0 or 1).
Result<int> deleteRecord(SqliteDatabase& database, Store store, const Json& key);
/// Deletes every record of the store.
Result<void> clearRecords(SqliteDatabase& database, Store store);

/// Called with each record of a listing in turn; an error ends the listing with it.
using RecordVisitor = std::function<Result<void>(Json record)>;
/// Hands every record to `visit` in key order, one at a time, without holding the store in memory.
Result<void> visitRecords(SqliteDatabase& database, Store store, const RecordVisitor& visit);
/// Hands every artifact of the run to `visit` in key order, through `by-run`.
Result<void> visitArtifactsOfRun(SqliteDatabase& database, const std::string& runId, const RecordVisitor& visit);
/// The text of every key of the store.
Result<std::vector<std::string>> listKeyTexts(SqliteDatabase& database, Store store);

/// Every artifact whose `metadata.runId` is the text `runId`, in key order, through `by-run`.
Result<std::vector<Json>> listArtifactsOfRun(SqliteDatabase& database, const std::string& runId);
/// The stored text of every artifact of the run, not parsed, in key order, through `by-run`.
Result<std::vector<std::string>> listArtifactTextsOfRun(SqliteDatabase& database, const std::string& runId);
/// Deletes every artifact of the run through `by-run`; gives the number deleted.
Result<int> deleteArtifactsOfRun(SqliteDatabase& database, const std::string& runId);

} // namespace zornes::storage
