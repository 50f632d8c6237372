#include "core/foundation/storage/store_reader.hpp"

namespace zornes::storage {

StoreReader::StoreReader(const std::filesystem::path& database) : m_database(database) {}

Result<void> StoreReader::visit(Store store, const RecordVisitor& visit)
{
    if (const auto& failure = m_database.failure())
        return *failure;
    return visitRecords(m_database, store, visit);
}

} // namespace zornes::storage
