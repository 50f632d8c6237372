// The read side of the local model journal.
#include "core/local_models/local_cache_journal.hpp"

#include "core/foundation/json.hpp"

namespace zornes::local_models {

// Scans the journal in order and stops at the first entry that has the wanted id and is marked
// complete; no store, no stored value and a value that is not an array all answer false.
bool journalSaysCached(KeyValueStore* kv, std::string_view modelId)
{
    if (!kv)
        return false;
    auto stored = kv->get(CACHE_JOURNAL_KEY);
    if (!stored)
        return false;
    Json entries = parseJsonOrDiscarded(*stored);
    if (!entries.is_array())
        return false;
    for (const auto& entry : entries) {
        if (!entry.is_object())
            continue;
        auto id = entry.find("modelId");
        auto complete = entry.find("isComplete");
        // A missing or mistyped field only skips its entry, so a later complete entry for the same
        // id still counts.
        if (id != entry.end() && id->is_string() && id->get<std::string>() == modelId && complete != entry.end() &&
            complete->is_boolean() && complete->get<bool>())
            return true;
    }
    return false;
}

} // namespace zornes::local_models
