#pragma once
// Reads the journal of downloaded local models, "webllm_cache_info" (a JSON
// list of {modelId, size, timestamp, isComplete}), which the page keeps in
// the key-value store. The core only reads it, to say whether a model is
// downloaded when no page can be asked. A missing or damaged journal reads as
// empty. Core thread only.

#include "core/foundation/key_value_store.hpp"

#include <string>
#include <string_view>

namespace zornes::local_models {

inline constexpr const char* CACHE_JOURNAL_KEY = "webllm_cache_info";

/// The journal has a complete entry for the model; `kv` may be null (nothing is cached).
bool journalSaysCached(KeyValueStore* kv, std::string_view modelId);

} // namespace zornes::local_models
