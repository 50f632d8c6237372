/*
 * Reads go through one connection, and a failure kept from opening it is answered before the
 * database is asked. `newestFirst` and `run` rely on `visit` and `text` for that check, so a new
 * read that uses `m_database` directly needs its own.
 */
#include "core/foundation/storage/store_reader.hpp"

#include "core/foundation/storage/markovian_figures.hpp"
#include "core/foundation/storage/stored_text.hpp"

namespace zornes::storage {

StoreReader::StoreReader(const std::filesystem::path& database) : m_database(database, OpenMode::Reader)
{
    // `openSchema` is not run on this connection, so without this call `hasRevisionColumn` would
    // have no table names to answer from.
    readRevisionColumns(m_database);
}

Result<void> StoreReader::visit(Store store, const RecordVisitor& visit)
{
    if (const auto& failure = m_database.failure())
        return *failure;
    return visitRecords(m_database, store, visit);
}

Result<std::vector<Json>> StoreReader::newestFirst(Store store)
{
    std::vector<Json> records;
    auto walked = visit(store, [&records](Json record) -> Result<void> {
        records.push_back(std::move(record));
        return {};
    });
    if (walked.has_error())
        return walked.error();
    // The walk gave key order and the sort is stable, so keys 1, 2, 3 with timestamps 5, 9, 5 come
    // out as 2, 1, 3.
    sortNewestFirst(records);
    return records;
}

Result<std::vector<RunFigures>> StoreReader::markovianFigures(const Json& leavingOut)
{
    if (const auto& failure = m_database.failure())
        return *failure;
    return storedRunFigures(m_database, leavingOut);
}

Result<std::optional<std::string>> StoreReader::text(Store store, const Json& key)
{
    if (const auto& failure = m_database.failure())
        return *failure;
    return getRecordText(m_database, store, key);
}

Result<std::vector<std::string>> StoreReader::texts(Store store)
{
    if (const auto& failure = m_database.failure())
        return *failure;
    return listRecordTexts(m_database, store);
}

Result<std::optional<StoredRecord>> StoreReader::run(RunToRead run)
{
    // Taken before any database check, so an unsaved run is answered even when the file could not
    // be opened.
    if (run.unsaved)
        return std::optional<StoredRecord>(StoredRecord(std::in_place_type<Json>, std::move(*run.unsaved)));
    auto stored = text(Store::Runs, run.id);
    if (stored.has_error())
        return stored.error();
    return storedRecordOf(std::move(*stored));
}

Result<std::vector<std::string>> StoreReader::artifactTextsOfRun(const std::string& runId)
{
    if (const auto& failure = m_database.failure())
        return *failure;
    return listArtifactTextsOfRun(m_database, runId);
}

} // namespace zornes::storage
