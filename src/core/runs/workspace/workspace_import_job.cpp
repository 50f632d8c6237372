#include "core/runs/workspace/workspace_import_job.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/yield_to_core.hpp"
#include "core/tools/generated_file_store.hpp"


#include <memory>
#include <vector>

namespace zornes::runs {

namespace asio = boost::asio;

namespace {

constexpr const char* IMPORT_JOB_FAILURE = "Couldn't import this JSON file: ";

/// About how many bytes the record takes as text: its strings and a few per value, walked without recursion.
std::size_t approximateBytes(const Json& record)
{
    std::size_t bytes = 0;
    std::vector<const Json*> pending{&record};
    while (!pending.empty()) {
        const Json* value = pending.back();
        pending.pop_back();
        bytes += 8;
        if (value->is_string())
            bytes += value->get_ref<const std::string&>().size();
        else if (value->is_object())
            for (const auto& [key, member] : value->items()) {
                bytes += key.size();
                pending.push_back(&member);
            }
        else if (value->is_array())
            for (const Json& member : *value)
                pending.push_back(&member);
    }
    return bytes;
}

Error importJobRefusal(const std::string& message)
{
    return makeError("import_refused", IMPORT_JOB_FAILURE + message);
}

} // namespace

Result<bool> ImportWriter::writeBatch(storage::StorageService& storage)
{
    constexpr std::size_t LISTS = std::size(ARCHIVE_LISTS);
    Json batch = Json::object();
    std::size_t records = 0, bytes = 0;
    while (m_list < LISTS && records < IMPORT_BATCH_RECORDS && bytes < IMPORT_BATCH_BYTES) {
        const char* name = ARCHIVE_LISTS[m_list];
        Json& list = m_archive[name];
        if (!list.is_array() || m_index >= list.size()) {
            list = Json::array();
            ++m_list;
            m_index = 0;
            continue;
        }
        // Moved out, so the archive shrinks as it is written.
        Json record = std::move(list[m_index++]);
        bytes += approximateBytes(record);
        ++records;
        batch[name].push_back(std::move(record));
    }
    if (records == 0)
        return true;
    if (auto written = storage.importAll(batch); written.has_error()) {
        if (auto undone = storage.removeImported(m_written); undone.has_error())
            return makeError(written.error().code, written.error().message + "; removing the records written before "
                                                                             "it failed too: " + undone.error().message);
        return written.error();
    }
    for (const auto& [name, list] : batch.items())
        for (const Json& record : list)
            m_written[name].push_back(record.at(archiveKeyField(name)));
    return m_list >= LISTS;
}

asio::awaitable<Result<ImportAnalysis>> analyzeWorkspaceFile(std::filesystem::path file,
                                                             storage::StorageService& storage, KeyValueStore& kv,
                                                             std::string fallbackTag, core::WorkerPool& worker)
{
    auto cleaning = worker.run([file]() -> Result<CleanArchive> {
        auto parsed = readWorkspaceArchive(file);
        if (parsed.has_error())
            return parsed.error();
        return cleanWorkspaceArchive(std::move(*parsed));
    });
    auto clean = co_await std::move(cleaning);
    if (clean.has_error())
        co_return clean.error();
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
    auto files = std::make_shared<std::vector<ArchiveFile>>(std::move(prepared->files));
    const auto folder = storage.databasePath().parent_path() / tools::GENERATED_FILES_FOLDER;
    auto keeping = worker.run([files, folder] { return keepImportedFiles(folder, *files); });
    auto kept = co_await std::move(keeping);
    files.reset();
    if (kept.has_error())
        co_return importJobRefusal(kept.error().message);

    ImportWriter writer(std::move(prepared->archive));
    while (true) {
        auto step = writer.writeBatch(storage);
        if (step.has_error())
            co_return importJobRefusal(step.error().message);
        if (*step)
            break;
        co_await core::yieldToCore();
    }

    if (prepared->exportId)
        rememberImportedArchive(kv, *prepared->exportId);
    if (!prepared->outcome.warnings.empty()) {
        std::string joined;
        for (const auto& warning : prepared->outcome.warnings)
            joined += "\n  " + warning;
        log::warn("[import]", "warnings:{}", joined);
    }
    co_return std::move(prepared->outcome);
}

} // namespace zornes::runs
