// Provider call waits from the key-value settings.
#include "core/gateway/generate/provider_timeouts_setting.hpp"

#include "core/foundation/json.hpp"

#include <algorithm>
#include <cmath>

namespace zornes::gateway {

namespace {

/// The field as a clamped wait when it is a finite number; `fallback` otherwise.
std::chrono::milliseconds waitField(const Json& object, const char* key, std::chrono::milliseconds fallback)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return fallback;
    double value = it->get<double>();
    // NaN would pass through std::clamp, and converting it to an integer is undefined, so it must
    // be sorted out before both.
    if (!std::isfinite(value))
        return fallback;
    // Clamping happens before the cast, so a huge number cannot overflow the integer. 250 becomes
    // 1000, and 1500.9 loses its fraction and becomes 1500.
    double clamped = std::clamp(value, static_cast<double>(PROVIDER_TIMEOUT_MIN.count()),
                                static_cast<double>(PROVIDER_TIMEOUT_MAX.count()));
    return std::chrono::milliseconds(static_cast<int64_t>(clamped));
}

} // namespace

ProviderTimeouts timeoutsFromSettings(KeyValueStore* kv)
{
    ProviderTimeouts timeouts;
    if (!kv)
        return timeouts;
    auto stored = kv->get(std::string(PROVIDER_TIMEOUTS_KEY));
    if (!stored)
        return timeouts;
    Json value = parseJsonOrDiscarded(*stored);
    if (!value.is_object())
        return timeouts;
    // Each field falls back to its own default, so one bad value does not discard the other two.
    timeouts.firstByte = waitField(value, "firstByteMs", timeouts.firstByte);
    timeouts.reply = waitField(value, "replyMs", timeouts.reply);
    timeouts.idle = waitField(value, "idleMs", timeouts.idle);
    return timeouts;
}

} // namespace zornes::gateway
