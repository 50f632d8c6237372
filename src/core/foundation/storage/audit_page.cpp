#include "core/foundation/storage/audit_page.hpp"

#include "core/foundation/storage/store_catalog.hpp"
#include "core/foundation/storage/stored_text.hpp"

#include <algorithm>
#include <functional>

namespace zornes::storage {

namespace {

/// An entry the ledger reads: a JSON object with an action.
/// (Text that is not JSON is tested first, inside the CASE, since SQLite may reorder the terms of a WHERE.)
constexpr const char* READABLE_ENTRY = "CASE WHEN json_valid(v) THEN json_type(v) = 'object' AND json_type(v, '$.action') "
                                       "IS NOT NULL ELSE 0 END";
/// Its time; an entry without a numeric one counts as written at 0.
constexpr const char* ENTRY_TIME = "CASE WHEN json_type(v, '$.timestamp') IN ('integer', 'real') "
                                   "THEN json_extract(v, '$.timestamp') ELSE 0 END";

/// Calls `take` at each row the statement gives.
Result<void> eachRow(Statement& statement, const std::function<void()>& take)
{
    while (true) {
        auto row = statement.step();
        if (row.has_error())
            return row.error();
        if (!*row)
            return {};
        take();
    }
}

} // namespace

Result<AuditPage> readAuditPage(SqliteDatabase& database, const std::string& action, int64_t limit)
{
    const std::string table = quotedTable(Store::HmemAudit);
    const std::string readable = std::string(READABLE_ENTRY);
    AuditPage page;

    // Each action once, in the order of its newest entry, with its count.
    auto actions = database.prepare("SELECT a, COUNT(*) FROM (SELECT json_extract(v, '$.action') AS a, "
                                    "ROW_NUMBER() OVER (ORDER BY " + std::string(ENTRY_TIME) + " DESC, k) AS r FROM " +
                                    table + " WHERE " + readable + ") GROUP BY a ORDER BY MIN(r)");
    if (actions.has_error())
        return actions.error();
    auto counted = eachRow(*actions, [&] {
        page.actions.push_back(actions->columnText(0));
        page.total += std::stoll(actions->columnText(1));
    });
    if (counted.has_error())
        return counted.error();

    auto entries = database.prepare("SELECT v FROM " + table + " WHERE " + readable +
                                    " AND (?1 = '' OR (CASE WHEN json_valid(v) THEN json_extract(v, '$.action') END) = ?1) ORDER BY " + ENTRY_TIME +
                                    " DESC, k LIMIT " + std::to_string(std::max<int64_t>(limit, 0)));
    if (entries.has_error())
        return entries.error();
    entries->bindText(1, action);
    auto listed = eachRow(*entries, [&] {
        if (auto entry = parseStoredText(Store::HmemAudit, entries->columnText(0)))
            page.entries.push_back(std::move(*entry));
    });
    if (listed.has_error())
        return listed.error();
    return page;
}

} // namespace zornes::storage
