#include "core/foundation/storage/store_reader.hpp"

namespace zornes::storage {

StoreReader::StoreReader(const std::filesystem::path& database) : m_database(database) {}

Result<void> StoreReader::visit(Store store, const RecordVisitor& visit)
{
    if (const auto& failure = m_database.failure())
        return *failure;
    return visitRecords(m_database, store, visit);
}

Result<std::optional<std::string>> StoreReader::text(Store store, const Json& key)
{
    if (const auto& failure = m_database.failure())
        return *failure;
    return getRecordText(m_database, store, key);
}

Result<std::vector<std::string>> StoreReader::artifactTextsOfRun(const std::string& runId)
{
    if (const auto& failure = m_database.failure())
        return *failure;
    return listArtifactTextsOfRun(m_database, runId);
}

} // namespace zornes::storage
