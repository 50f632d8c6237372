#pragma once
// The part of the trust ledger (store `hmem_audit`) that its view shows,
// chosen and sorted by the database: the newest entries (of one action, or of
// all), every action present, and how many entries there are. An entry that is
// not a JSON object with an `action` is left out, as every ledger reading
// leaves it out. Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/storage/sqlite_database.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zornes::storage {

struct AuditPage {
    /// At most the limit, newest first by `timestamp`; equal times in key order.
    std::vector<Json> entries;
    /// Every action present, in the order of its newest entry.
    std::vector<std::string> actions;
    /// Every entry of every action.
    int64_t total = 0;
};

/// The newest `limit` entries whose action is `action` (every action when it is empty), with the actions
/// and the total.
Result<AuditPage> readAuditPage(SqliteDatabase& database, const std::string& action, int64_t limit);

} // namespace zornes::storage
