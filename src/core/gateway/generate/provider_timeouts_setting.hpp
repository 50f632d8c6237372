#pragma once
// How long provider calls wait, as the user's settings give it: the JSON
// object under "kestrivel_provider_timeouts_v1" with "firstByteMs" (a
// streamed call's status line), "replyMs" (a buffered call's status line,
// which comes once the whole answer is written) and "idleMs" (silence between
// two pieces of a reply), each clamped to [1,000, 3,600,000] ms. A missing or
// damaged value reads as its default. Read at the moment of use. Core thread only.

#include "core/foundation/key_value_store.hpp"
#include "core/gateway/wire/provider_call.hpp"

#include <chrono>
#include <string_view>

namespace zornes::gateway {

inline constexpr std::string_view PROVIDER_TIMEOUTS_KEY = "kestrivel_provider_timeouts_v1";
inline constexpr std::chrono::milliseconds PROVIDER_TIMEOUT_MIN{1'000};
inline constexpr std::chrono::milliseconds PROVIDER_TIMEOUT_MAX{3'600'000};

/// The defaults with the stored values applied; `kv` may be null.
ProviderTimeouts timeoutsFromSettings(KeyValueStore* kv);

} // namespace zornes::gateway
