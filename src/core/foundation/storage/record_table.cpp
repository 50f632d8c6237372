/*
 * Builds the SQL for a record table, runs it through statements borrowed from SqliteDatabase and
 * turns rows into JSON or raw text. Listings of records share two query builders, allRecords and
 * artifactsOfRun, whose statement then goes to visitRows for parsed records or to readTexts for
 * untouched text. Writes end in putEncodedRecord, which putRecord reaches after taking the key out
 * of the record and encoding it. Nothing here opens a transaction, and database errors go back to
 * the caller as they are.
 */
#include "core/foundation/storage/record_table.hpp"

#include "core/foundation/storage/record_revision.hpp"
#include "core/foundation/storage/stored_text.hpp"

#include <cmath>

namespace zornes::storage {

namespace {

bool isValidKey(const Json& key)
{
    return key.is_string() || (key.is_number() && std::isfinite(key.get<double>()));
}

/// Hands record rows from column 0 to `visit`; a row that is not JSON is logged and left out.
Result<void> visitRows(Statement& statement, Store store, const RecordVisitor& visit)
{
    // Rows are read while `visit` runs, so `visit` must not start a listing with the same SQL text
    // on this database: the cache would hand out the same prepared statement, and its release
    // would reset this one to the first row.
    while (true) {
        auto row = statement.step();
        if (row.has_error())
            return row.error();
        if (!*row)
            return {};
        auto record = parseStoredText(store, statement.columnText(0));
        if (!record)
            continue;
        if (auto visited = visit(std::move(*record)); visited.has_error())
            return visited.error();
    }
}

/// The text of column 0 of every row.
Result<std::vector<std::string>> readTexts(Statement& statement)
{
    std::vector<std::string> texts;
    while (true) {
        auto row = statement.step();
        if (row.has_error())
            return row.error();
        if (!*row)
            return texts;
        texts.push_back(statement.columnText(0));
    }
}

/// Reads record rows from column 0; a row that is not JSON is logged and left out.
Result<std::vector<Json>> readRecords(Statement& statement, Store store)
{
    std::vector<Json> records;
    auto read = visitRows(statement, store, [&records](Json record) -> Result<void> {
        records.push_back(std::move(record));
        return {};
    });
    if (read.has_error())
        return read.error();
    return records;
}

/// Every record of the store in key order, ready to step.
Result<Statement> allRecords(SqliteDatabase& database, Store store)
{
    return database.prepare("SELECT v FROM " + quotedTable(store) + " ORDER BY k");
}

/// The stored artifacts of the run in key order, through `by-run`, ready to step.
Result<Statement> artifactsOfRun(SqliteDatabase& database, const std::string& runId)
{
    // The run's keys come from its index and its rows are read in key order through the primary key:
    // an ORDER BY over the rows themselves would copy every text (tens of MB for a large run) into a sorter.
    auto statement = database.prepare(std::string("SELECT v FROM \"artifacts\" WHERE k IN (SELECT k FROM \"artifacts\" WHERE ") +
                                      BY_RUN_EXPRESSION + " = ?1) ORDER BY k");
    if (statement.has_error())
        return statement.error();
    // The bind copies the id, so the returned statement does not need `runId` to stay alive. A
    // bind that fails shows up as the error of the first step.
    statement->bindText(1, runId);
    return statement;
}

} // namespace

Result<Json> recordKey(Store store, const Json& record)
{
    const auto& info = storeInfo(store);
    if (!record.is_object())
        return makeError("bad_request", std::string("A record for ") + info.name + " must be an object");
    auto it = record.find(info.keyField);
    // A missing field and one of the wrong type give the same error, so putRecord never encodes a
    // record without a key it can bind.
    if (it == record.end() || !isValidKey(*it))
        return makeError("bad_request",
            std::string("A record for ") + info.name + " has no valid key `" + info.keyField + "` (a string or a number)");
    return ok(*it);
}

Result<void> putRecord(SqliteDatabase& database, Store store, const Json& record)
{
    auto key = recordKey(store, record);
    if (key.has_error())
        return key.error();
    // As it is: the revision it carries, if any, is the one stored.
    const int64_t revision = storeInfo(store).revisioned ? recordRevision(record) : 0;
    // The count goes in unchanged: a record carrying revision 4 is stored with 4 in its text and,
    // where the table has the column, 4 there too, not 5.
    return putEncodedRecord(database, EncodedRecord{store, std::move(*key), dumpJson(record), revision, revision});
}

Result<void> putEncodedRecord(SqliteDatabase& database, const EncodedRecord& record)
{
    // The table of a revisioned store can still lack the column, so both are asked. The SQL then
    // names only k and v, as naming a column that is not there would fail the prepare.
    const bool withRevision = storeInfo(record.store).revisioned && hasRevisionColumn(database, record.store);
    auto statement = database.prepare("INSERT OR REPLACE INTO " + quotedTable(record.store) +
                                      (withRevision ? " (k, v, revision) VALUES (?1, ?2, ?3)" : " (k, v) VALUES (?1, ?2)"));
    if (statement.has_error())
        return statement.error();
    // The text outlives the statement's run, so SQLite reads it in place instead of copying it first.
    statement->bindKey(1, record.key).bindTextInPlace(2, record.text);
    if (withRevision)
        statement->bindInt64(3, record.revision);
    return statement->run();
}

Result<std::optional<std::string>> getRecordText(SqliteDatabase& database, Store store, const Json& key)
{
    // A key that could not have been stored is answered as not found, not with the error bindKey
    // would keep for it.
    if (!isValidKey(key))
        return ok(std::optional<std::string>());
    auto statement = database.prepare("SELECT v FROM " + quotedTable(store) + " WHERE k = ?1");
    if (statement.has_error())
        return statement.error();
    auto texts = readTexts(statement->bindKey(1, key));
    if (texts.has_error())
        return texts.error();
    if (texts->empty())
        return ok(std::optional<std::string>());
    return ok(std::optional<std::string>(std::move(texts->front())));
}

Result<std::optional<Json>> getRecord(SqliteDatabase& database, Store store, const Json& key)
{
    auto text = getRecordText(database, store, key);
    if (text.has_error())
        return text.error();
    if (!*text)
        return ok(std::optional<Json>());
    // A stored text that cannot be parsed gives an empty optional, so a damaged record looks like
    // a missing one here. getRecordText tells the two apart.
    return ok(parseStoredText(store, **text));
}

Result<std::vector<Json>> listRecords(SqliteDatabase& database, Store store)
{
    auto statement = allRecords(database, store);
    if (statement.has_error())
        return statement.error();
    return readRecords(*statement, store);
}

Result<std::vector<std::string>> listRecordTexts(SqliteDatabase& database, Store store)
{
    auto statement = allRecords(database, store);
    if (statement.has_error())
        return statement.error();
    // Damaged rows are included, since nothing is parsed, so this list can be longer than the one
    // from listRecords.
    return readTexts(*statement);
}

Result<void> visitRecords(SqliteDatabase& database, Store store, const RecordVisitor& visit)
{
    auto statement = allRecords(database, store);
    if (statement.has_error())
        return statement.error();
    return visitRows(*statement, store, visit);
}

Result<void> visitArtifactsOfRun(SqliteDatabase& database, const std::string& runId, const RecordVisitor& visit)
{
    auto statement = artifactsOfRun(database, runId);
    if (statement.has_error())
        return statement.error();
    return visitRows(*statement, Store::Artifacts, visit);
}

Result<std::vector<std::string>> listKeyTexts(SqliteDatabase& database, Store store)
{
    auto statement = database.prepare("SELECT k FROM " + quotedTable(store) + " ORDER BY k");
    if (statement.has_error())
        return statement.error();
    // readTexts asks SQLite for text, so a number key also comes back as a string and its type is
    // lost.
    return readTexts(*statement);
}

Result<int> deleteRecord(SqliteDatabase& database, Store store, const Json& key)
{
    if (!isValidKey(key))
        return 0;
    auto statement = database.prepare("DELETE FROM " + quotedTable(store) + " WHERE k = ?1");
    if (statement.has_error())
        return statement.error();
    if (auto done = statement->bindKey(1, key).run(); done.has_error())
        return done.error();
    // The count belongs to the connection, not to this statement, so it is read before anything
    // else is written.
    return statement->changes();
}

Result<void> clearRecords(SqliteDatabase& database, Store store)
{
    auto statement = database.prepare("DELETE FROM " + quotedTable(store));
    if (statement.has_error())
        return statement.error();
    return statement->run();
}

Result<std::vector<Json>> listArtifactsOfRun(SqliteDatabase& database, const std::string& runId)
{
    auto statement = artifactsOfRun(database, runId);
    if (statement.has_error())
        return statement.error();
    return readRecords(*statement, Store::Artifacts);
}

Result<std::vector<std::string>> listArtifactTextsOfRun(SqliteDatabase& database, const std::string& runId)
{
    auto statement = artifactsOfRun(database, runId);
    if (statement.has_error())
        return statement.error();
    return readTexts(*statement);
}

Result<int> deleteArtifactsOfRun(SqliteDatabase& database, const std::string& runId)
{
    // SQLite uses an index on an expression only for a query that spells out the same expression,
    // so the condition comes from the same constant as in artifactsOfRun. A delete needs no order,
    // so there is no inner query for the keys.
    auto statement = database.prepare(std::string("DELETE FROM \"artifacts\" WHERE ") + BY_RUN_EXPRESSION + " = ?1");
    if (statement.has_error())
        return statement.error();
    if (auto done = statement->bindText(1, runId).run(); done.has_error())
        return done.error();
    return statement->changes();
}

} // namespace zornes::storage
