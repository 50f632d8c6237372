#pragma once
// The archive import as it runs: the file is read, parsed and cleaned, the
// collisions found and the records rewritten on a worker, so the core thread
// only reads the local ids and writes. The records are written in batches of
// bounded size, each its own transaction, and the core thread answers other
// calls between them; a batch that fails removes every batch written before
// it, so either all of an archive lands or none. Core thread (the work it
// hands over runs on the worker).

#include "core/foundation/key_value_store.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/runs/workspace/workspace_import.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <string>

namespace zornes::runs {

/// A batch ends after this many records, or once it holds about this many bytes.
inline constexpr std::size_t IMPORT_BATCH_RECORDS = 200;
inline constexpr std::size_t IMPORT_BATCH_BYTES = 4 * 1024 * 1024;

/// Writes an archive's records batch by batch, in the order of its lists.
class ImportWriter {
public:
    explicit ImportWriter(Json archive) : m_archive(std::move(archive)) {}

    /// Writes the next batch in one transaction; true once nothing is left. On a failure every record
    /// written before is removed again and the error names what failed.
    Result<bool> writeBatch(storage::StorageService& storage);

private:
    Json m_archive;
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
