#pragma once
// A record made into the text it is stored as, beside its key, so that the
// costly dump of a large record can run off the core thread and only the
// write stays on it. A record of a revisioned store (record_revision.hpp) is
// encoded at the revision its write gives it, one past the one it was made
// from. Making one touches no database: any thread.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/storage/store_catalog.hpp"

#include <cstdint>
#include <string>

namespace zornes::storage {

struct EncodedRecord {
    Store store;
    /// The record's key, already checked.
    Json key;
    std::string text;
    /// The revision the record was made from (revisioned stores).
    int64_t madeFrom = 0;
    /// The revision the text carries (revisioned stores): one past `madeFrom` for a write that names it.
    int64_t revision = 0;
};

/// The record's key and stored text, or the "bad_request" error a put of the record gives.
Result<EncodedRecord> encodeRecord(Store store, const Json& record);

} // namespace zornes::storage
