/*
 * Carries an archive import back and forth between the worker, which reads and parses, and the
 * calling coroutine, which uses storage and settings. After the analysis, applyWorkspaceImport
 * prepares the import against fresh local ids, stores the files, then alternates
 * ImportWriter::readBatch on the worker with writeBatch in the coroutine. The writer keeps its
 * place in the lists between calls and collects the keys written, which undo hands to storage when
 * a later step fails. What the tasks work on is held in shared pointers, so it lives until both
 * the task and the coroutine have let go of it.
 */
#include "core/runs/workspace/workspace_import_job.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/runs/workspace/archive_skeleton.hpp"
#include "core/runs/workspace/workspace_files.hpp"
#include "core/tools/generated_file_store.hpp"

#include <memory>
#include <vector>

namespace zornes::runs {

namespace asio = boost::asio;

namespace {

constexpr const char* IMPORT_JOB_FAILURE = "Couldn't import this JSON file: ";

Error importJobRefusal(const std::string& message)
{
    return makeError("import_refused", IMPORT_JOB_FAILURE + message);
}

} // namespace

// Moves the archive and the records out of `prepared`, but leaves its file, files, export id and
// outcome in place, because applyWorkspaceImport still uses them afterwards.
ImportWriter::ImportWriter(PreparedImport& prepared)
    : m_archive(std::move(prepared.archive)), m_records(std::move(prepared.records)), m_reader(prepared.file)
{
}

// m_list and m_index carry over between calls, so a batch may span several lists and a list
// several batches. The limits are tested before a record is read, so the last one may pass the
// byte limit: at 1,000,000 bytes a record of 500,000 is still added, and the batch ends at
// 1,500,000.
Result<std::optional<Json>> ImportWriter::readBatch()
{
    constexpr std::size_t LISTS = std::size(ARCHIVE_LISTS);
    Json batch = Json::object();
    std::size_t records = 0, bytes = 0;
    while (m_list < LISTS && records < IMPORT_BATCH_RECORDS && bytes < IMPORT_BATCH_BYTES) {
        const char* name = ARCHIVE_LISTS[m_list];
        const Json& skeletons = listAt(m_archive, name);
        const auto& places = m_records[name];
        // Skeletons and places are paired by index, so a list ends with the shorter of the two; an
        // empty list is passed over the same way.
        if (m_index >= skeletons.size() || m_index >= places.size()) {
            ++m_list;
            m_index = 0;
            continue;
        }
        const ScannedRecord& place = places[m_index];
        auto read = m_reader.read(place.span);
        // The key is compared before the skeleton is laid over the record, since a rewritten
        // skeleton may carry a new id that would no longer match the scanned one.
        if (read.has_error() || !importableRecord(name, *read) || textOr(*read, archiveKeyField(name)) != place.key)
            return makeError("import_failed", "the file changed while it was imported");
        overlaySkeleton(name, *read, skeletons[m_index]);
        ++m_index;
        // This counts the record's length in the file, not the memory its parsed form takes.
        bytes += place.span.end - place.span.begin;
        ++records;
        batch[name].push_back(std::move(*read));
    }
    if (records == 0)
        return std::optional<Json>();
    return std::optional<Json>(std::move(batch));
}

Result<void> ImportWriter::writeBatch(storage::StorageService& storage, const Json& batch)
{
    if (auto written = storage.importAll(batch); written.has_error())
        return undo(storage, written.error());
    // Keys are noted only once importAll has succeeded, so undo removes the earlier batches and
    // never names the failed one, which its own transaction leaves unwritten.
    for (const auto& [name, list] : batch.items())
        for (const Json& record : list)
            m_written[name].push_back(record.at(archiveKeyField(name)));
    return {};
}

// The code of `failure` is kept either way; a failed removal only lengthens the message.
Error ImportWriter::undo(storage::StorageService& storage, Error failure)
{
    if (auto undone = storage.removeImported(m_written); undone.has_error())
        return makeError(failure.code, failure.message + "; removing the records written before it failed too: " +
                                           undone.error().message);
    return failure;
}

asio::awaitable<Result<ImportAnalysis>> analyzeWorkspaceFile(std::filesystem::path file,
                                                             storage::StorageService& storage, KeyValueStore& kv,
                                                             std::string fallbackTag, core::WorkerPool& worker)
{
    auto cleaning = worker.run([file] { return readCleanArchive(file); });
    auto clean = co_await std::move(cleaning);
    if (clean.has_error())
        co_return clean.error();
    // Storage and settings are read here, between the two worker steps, and the second step gets
    // the results as plain values, so it needs neither service.
    auto local = readLocalIds(storage);
    if (local.has_error())
        co_return local.error();
    const bool already = archiveAlreadyImported(kv, textField(clean->archive, "exportId"));
    auto given = std::make_shared<CleanArchive>(std::move(*clean));
    auto ids = std::make_shared<LocalIds>(std::move(*local));
    auto analysing = worker.run([given, ids, already, fallbackTag] {
        return analyzeCleanArchive(std::move(*given), *ids, already, fallbackTag);
    });
    ImportAnalysis analysis = co_await std::move(analysing);
    co_return analysis;
}

asio::awaitable<Result<ImportOutcome>> applyWorkspaceImport(ImportAnalysis analysis, ImportAnswers answers,
                                                            storage::StorageService& storage, KeyValueStore& kv,
                                                            std::string fallbackTag, core::WorkerPool& worker)
{
    // Local ids and settings may have changed while the questions were open.
    auto local = readLocalIds(storage);
    if (local.has_error())
        co_return local.error();
    analysis.alreadyImported = archiveAlreadyImported(kv, analysis.exportId);
    auto given = std::make_shared<ImportAnalysis>(std::move(analysis));
    auto ids = std::make_shared<LocalIds>(std::move(*local));
    auto preparing = worker.run([given, ids, answers, fallbackTag] {
        return prepareWorkspaceImport(std::move(*given), answers, *ids, fallbackTag);
    });
    auto prepared = co_await std::move(preparing);
    if (prepared.has_error())
        co_return prepared.error();

    // The files first: an artifact never lands with a link to a file that is not there.
    auto rest = std::make_shared<PreparedImport>(std::move(*prepared));
    auto writer = std::make_shared<ImportWriter>(*rest);
    const auto folder = storage.databasePath().parent_path() / tools::GENERATED_FILES_FOLDER;
    auto keeping = worker.run([rest, folder] {
        ArchiveRecordReader archive(rest->file);
        return keepImportedFiles(folder, rest->files, archive);
    });
    auto kept = co_await std::move(keeping);
    // No record has been written at this point, so there is nothing to undo.
    if (kept.has_error())
        co_return importJobRefusal(kept.error().message);

    while (true) {
        auto reading = worker.run([writer] { return writer->readBatch(); });
        auto batch = co_await std::move(reading);
        // readBatch only reports its failure, so the earlier batches are removed here; writeBatch
        // calls undo itself, and calling it again below would remove them twice.
        if (batch.has_error())
            co_return importJobRefusal(writer->undo(storage, batch.error()).message);
        if (!*batch)
            break;
        if (auto written = writer->writeBatch(storage, **batch); written.has_error())
            co_return importJobRefusal(written.error().message);
    }
    // Reached only after the last batch is in, so a failed import does not mark its archive as
    // imported.
    if (rest->exportId)
        rememberImportedArchive(kv, *rest->exportId);
    if (!rest->outcome.warnings.empty()) {
        std::string joined;
        for (const auto& warning : rest->outcome.warnings)
            joined += "\n  " + warning;
        log::warn("[import]", "warnings:{}", joined);
    }
    co_return std::move(rest->outcome);
}

} // namespace zornes::runs
