#pragma once
// The figures the chunked-run statistics are rebuilt from, read out of the
// stored chunked runs inside the database: only a few small values of each
// record leave it. Any connection to the file, on the thread that owns it.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/storage/markovian_stats.hpp"
#include "core/foundation/storage/sqlite_database.hpp"

#include <vector>

namespace zornes::storage {

/// The figures of every stored chunked run in key order but the one under `leavingOut` (null leaves none
/// out); a damaged record is left out, as listings leave it out.
Result<std::vector<RunFigures>> storedRunFigures(SqliteDatabase& database, const Json& leavingOut = Json(nullptr));

} // namespace zornes::storage
