/*
 * Stored records stay text until a caller parses them, while one held in memory passes through as
 * JSON and skips the parse.
 */
#include "core/foundation/storage/stored_text.hpp"

#include "core/foundation/js/js_value.hpp"
#include "core/foundation/logger.hpp"

#include <algorithm>

namespace zornes::storage {

std::optional<StoredRecord> storedRecordOf(std::optional<std::string> text)
{
    if (!text)
        return std::nullopt;
    return StoredRecord(std::in_place_type<std::string>, std::move(*text));
}

std::optional<Json> parseStoredText(Store store, std::string_view text)
{
    Json record = parseJsonOrDiscarded(text);
    // Discarded is not null: the text `null` is valid JSON and comes back as a record.
    if (record.is_discarded()) {
        log::warn("[storageService]", "A damaged record in {} was skipped", storeInfo(store).name);
        return std::nullopt;
    }
    return record;
}

std::optional<Json> parseStoredRecord(Store store, StoredRecord record)
{
    if (auto* held = std::get_if<Json>(&record))
        return std::move(*held);
    return parseStoredText(store, std::get<std::string>(record));
}

namespace {

double timestampOf(const Json& record)
{
    auto it = record.find("timestamp");
    // A record that is not an object finds no field either and sorts as 0, behind positive
    // timestamps.
    return it == record.end() ? 0 : js::numberOr(*it, 0);
}

} // namespace

void sortNewestFirst(std::vector<Json>& records)
{
    // The comparison must stay strict, as `>=` would call equal timestamps ordered both ways,
    // which the sort does not allow.
    std::stable_sort(records.begin(), records.end(),
                     [](const Json& a, const Json& b) { return timestampOf(a) > timestampOf(b); });
}

} // namespace zornes::storage
