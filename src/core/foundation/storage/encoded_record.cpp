/*
 * Checks a record's key, then dumps the record to text, with a raised revision where its store
 * keeps revisions.
 */
#include "core/foundation/storage/encoded_record.hpp"

#include "core/foundation/storage/record_revision.hpp"
#include "core/foundation/storage/record_table.hpp"

namespace zornes::storage {

Result<EncodedRecord> encodeRecord(Store store, const Json& record)
{
    auto key = recordKey(store, record);
    if (key.has_error())
        return key.error();
    if (!isRevisioned(store))
        return ok(EncodedRecord{store, std::move(*key), dumpJson(record)});
    const int64_t madeFrom = recordRevision(record);
    // The caller's record stays as it was; only the copy is raised. Revision 4 is dumped as 5, and
    // a record without a usable revision counts as 0 and is dumped as 1.
    Json revised = record;
    revised[REVISION_FIELD] = madeFrom + 1;
    return ok(EncodedRecord{store, std::move(*key), dumpJson(revised), madeFrom, madeFrom + 1});
}

} // namespace zornes::storage
