#pragma once
// `StoreReader`: a connection of its own to the database file, so that a
// worker thread can walk a large store while the core thread goes on with the
// storage service's connection. The write-ahead log lets both read at once; a
// walk sees what was committed when it began; a read of one record or of a
// run's artifacts sees what was committed when it was made. It never writes; a run
// that memory holds over the file's is handed to it by the core (`RunToRead`). Made
// and used on one thread at a time, never the core's connection.

#include "core/foundation/result.hpp"
#include "core/foundation/storage/markovian_stats.hpp"
#include "core/foundation/storage/record_table.hpp"
#include "core/foundation/storage/sqlite_database.hpp"
#include "core/foundation/storage/store_catalog.hpp"
#include "core/foundation/storage/stored_text.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zornes::storage {

class StoreReader {
public:
    /// Opens the file the storage service already opened (`StorageService::fileToRead`), only for reading: a
    /// missing file is not created but answered as the reads' error.
    explicit StoreReader(const std::filesystem::path& database);

    /// Hands every record of the store to `visit` in key order, one at a time; a damaged record is left out.
    Result<void> visit(Store store, const RecordVisitor& visit);
    /// Every record of the store, newest first as `StorageService` lists them; a damaged record is left out.
    Result<std::vector<Json>> newestFirst(Store store);
    /// `storedRunFigures` of the chunked runs but the one under `leavingOut`.
    Result<std::vector<RunFigures>> markovianFigures(const Json& leavingOut);
    /// The stored text of one record, or nothing when none is stored under the key.
    Result<std::optional<std::string>> text(Store store, const Json& key);
    /// The stored text of every record of the store, in key order.
    Result<std::vector<std::string>> texts(Store store);
    /// The run as the storage service's `getStoredRun` reads it: the copy memory holds, else the file's text.
    Result<std::optional<StoredRecord>> run(RunToRead run);
    /// The stored texts of a run's artifacts, in key order.
    Result<std::vector<std::string>> artifactTextsOfRun(const std::string& runId);

private:
    SqliteDatabase m_database;
};

} // namespace zornes::storage
