#pragma once
// Records as the stores hold them, before they are parsed: the core thread
// reads the text (the database is its own) and any thread may parse it, so a
// large record is turned into JSON away from the core thread. A text that is
// not JSON is a damaged record: it is logged and reads as nothing, as every
// listing of the stores leaves it out. Any thread.

#include "core/foundation/json.hpp"
#include "core/foundation/storage/store_catalog.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zornes::storage {

/// A record read but not parsed: its stored text, or the record itself when only memory holds it.
using StoredRecord = std::variant<std::string, Json>;

/// A run for a worker to read from the file: its key, and the copy memory holds over the file's when its save
/// failed (taken on the core thread, which owns it).
struct RunToRead {
    Json id;
    std::optional<Json> unsaved;
};

/// The stored record of a text read from the file, or nothing when none was stored.
std::optional<StoredRecord> storedRecordOf(std::optional<std::string> text);

/// The record the text holds, or nothing (logged) when the text is damaged.
std::optional<Json> parseStoredText(Store store, std::string_view text);
/// The same for a stored record; one held in memory is handed back as it is.
std::optional<Json> parseStoredRecord(Store store, StoredRecord record);

/// Sorts records newest first by their `timestamp` (a missing or non-numeric one reads as 0), equal ones
/// kept in their order.
void sortNewestFirst(std::vector<Json>& records);

} // namespace zornes::storage
