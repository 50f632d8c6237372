#pragma once
// The archive import as it runs: the file is read, parsed and cleaned, the
// collisions found and the skeletons rewritten on a worker, so the core
// thread only reads the local ids and writes. The records are read back from
// the file in batches of bounded size on the worker and each batch written
// in its own transaction, so the core thread answers other calls between
// them and no more than a batch is in memory; a batch that fails (or a record
// no longer in the file as it was) removes every batch written before it, so
// either all of an archive lands or none. Core thread (the work it hands
// over runs on the worker).

#include "core/foundation/key_value_store.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/runs/workspace/import_preparation.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zornes::runs {

/// A batch ends after this many records, or once it holds about this many bytes.
inline constexpr std::size_t IMPORT_BATCH_RECORDS = 200;
inline constexpr std::size_t IMPORT_BATCH_BYTES = 1024 * 1024;

/// Reads an archive's records back and writes them batch by batch, in the order of its lists. `readBatch`
/// runs on the worker and `writeBatch` on the core thread, one after the other, never both at once.
class ImportWriter {
public:
    explicit ImportWriter(PreparedImport& prepared);

    /// The next batch, {list: [records]}, each record read back and with its skeleton put over it; nothing
    /// once every record is read. Fails when a record is no longer in the file as the analysis saw it.
    Result<std::optional<Json>> readBatch();
    /// Writes a batch in one transaction. On a failure every record written before is removed again and
    /// the error names what failed.
    Result<void> writeBatch(storage::StorageService& storage, const Json& batch);
    /// Removes every record written so far after `failure`; the error names both when that fails too.
    Error undo(storage::StorageService& storage, Error failure);

private:
    Json m_archive;
    std::map<std::string, std::vector<ScannedRecord>> m_records;
    ArchiveRecordReader m_reader;
    std::size_t m_list = 0;
    std::size_t m_index = 0;
    /// The keys written so far, by list.
    Json m_written = Json::object();
};

/// Reads, cleans and analyses the archive file against local storage.
boost::asio::awaitable<Result<ImportAnalysis>> analyzeWorkspaceFile(std::filesystem::path file,
                                                                    storage::StorageService& storage, KeyValueStore& kv,
                                                                    std::string fallbackTag, core::WorkerPool& worker);

/// Applies an analysed import: the produced files first (on the worker), then the records in batches,
/// then the archive is remembered as imported. Refused, nothing written, when an answer declines it.
boost::asio::awaitable<Result<ImportOutcome>> applyWorkspaceImport(ImportAnalysis analysis, ImportAnswers answers,
                                                                   storage::StorageService& storage, KeyValueStore& kv,
                                                                   std::string fallbackTag, core::WorkerPool& worker);

} // namespace zornes::runs
