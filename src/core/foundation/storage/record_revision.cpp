/*
 * Reads a record's revision from its JSON or from its stored row, and builds and recognises the
 * error for a write made from an outdated revision. A revision of 0 means that the record has no
 * usable one. The comparison itself is left to callers, who pass both numbers to `staleRevision`.
 */
#include "core/foundation/storage/record_revision.hpp"

#include <charconv>
#include <string>

namespace zornes::storage {

bool isRevisioned(Store store)
{
    return storeInfo(store).revisioned;
}

int64_t recordRevision(const Json& record)
{
    if (!record.is_object())
        return 0;
    auto it = record.find(REVISION_FIELD);
    // A fractional number such as 3.0, or a text such as "3", is not an integer here and reads as
    // 0.
    if (it == record.end() || !it->is_number_integer())
        return 0;
    const int64_t revision = it->get<int64_t>();
    return revision > 0 ? revision : 0;
}

// No row gives an empty optional; a row without a usable revision gives 0.
Result<std::optional<int64_t>> storedRevision(SqliteDatabase& database, Store store, const Json& key)
{
    // The column is null where a build before it wrote the record; the text then says.
    const std::string revision = hasRevisionColumn(database, store)
                                     ? std::string("coalesce(revision, ") + REVISION_IN_TEXT + ")"
                                     : std::string(REVISION_IN_TEXT);
    auto statement = database.prepare("SELECT " + revision + " FROM " + quotedTable(store) + " WHERE k = ?1");
    if (statement.has_error())
        return statement.error();
    statement->bindKey(1, key);
    auto row = statement->step();
    if (row.has_error())
        return row.error();
    if (!*row)
        return ok(std::optional<int64_t>());
    const std::string text = statement->columnText(0);
    int64_t stored = 0;
    // `stored` stays 0 when the text does not begin with a number, as with an empty one.
    std::from_chars(text.data(), text.data() + text.size(), stored);
    return ok(std::optional<int64_t>(stored > 0 ? stored : 0));
}

Error staleRevision(Store store, const Json& key, int64_t madeFrom, int64_t current)
{
    const std::string what = store == Store::Runs ? "run" : "artifact";
    const std::string name = key.is_string() ? key.get<std::string>() : dumpJson(key);
    Error error = makeError(STALE_REVISION, "The " + what + " " + name + " was changed since revision " +
                                                std::to_string(madeFrom) + " was read (it is at revision " +
                                                std::to_string(current) + "): read it again and save over that.");
    // Stored under the same field name as in a record, so that `staleRevisionOf` can read it with
    // `recordRevision`.
    error.data = Json{{REVISION_FIELD, current}};
    return error;
}

std::optional<int64_t> staleRevisionOf(const Error& error)
{
    if (error.code != STALE_REVISION)
        return std::nullopt;
    return recordRevision(error.data);
}

} // namespace zornes::storage
