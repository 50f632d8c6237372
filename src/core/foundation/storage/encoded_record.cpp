#include "core/foundation/storage/encoded_record.hpp"

#include "core/foundation/storage/record_table.hpp"

namespace zornes::storage {

Result<EncodedRecord> encodeRecord(Store store, const Json& record)
{
    auto key = recordKey(store, record);
    if (key.has_error())
        return key.error();
    return ok(EncodedRecord{store, std::move(*key), dumpJson(record)});
}

} // namespace zornes::storage
