#include "core/foundation/storage/stored_text.hpp"

#include "core/foundation/logger.hpp"

namespace zornes::storage {

std::optional<Json> parseStoredText(Store store, std::string_view text)
{
    Json record = parseJsonOrDiscarded(text);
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

} // namespace zornes::storage
