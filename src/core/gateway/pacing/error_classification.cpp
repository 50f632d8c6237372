/*
 * Turns a failed model call into a class, a retry decision and a base delay by testing its text
 * against five patterns in a fixed order, with the HTTP status as a second clue. The three
 * overloads form a chain: an exception pointer is rethrown to reach the exception, the exception
 * yields its text and perhaps a status, and the text overload decides. The first match wins, so
 * the order of the tests is part of the behaviour. A separate function turns the base delay into a
 * random wait that grows with the attempt number.
 */
#include "core/gateway/pacing/error_classification.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/gateway/gateway_types.hpp"

#include <algorithm>
#include <cmath>

namespace zornes::gateway {

namespace {

// The pieces of each pattern are joined into one string, so every piece but the last ends in `|`.
// A trailing `|` on the last would add an empty alternative that matches every message.
constexpr const char* QUOTA_PATTERN = R"(insufficient[_ ]?quota|exceeded your current quota|billing|payment required|)"
                                      R"(out of credit|insufficient.*balance|account.*(suspend|disabled)|hard limit)";
constexpr const char* RATE_LIMIT_PATTERN = R"(rate.?limit|too many requests|resource has been exhausted|)"
                                           R"(resource_exhausted|requests per (minute|second|day)|\bRPM\b|\bTPM\b|429)";
constexpr const char* RUNTIME_CAPACITY_PATTERN = R"(admission_timed_out|class_no_capacity|cluster_busy)";
constexpr const char* RUNTIME_REFUSAL_PATTERN =
    R"(class_not_ready|class_no_route|class_gated|class_floor_blocked|class_unknown|class_endpoint_mismatch|)"
    R"(mode_not_permitted|plan_too_deep|fusion_single_core|cluster_unbound|cluster_class_unsupported|)"
    R"(curator_(unbound|lane_missing|window_too_small)|persist_not_permitted|artifact_expired)";
// The word boundaries let 502, 503 and 504 match only as whole numbers; "5030" does not count.
constexpr const char* TRANSIENT_PATTERN =
    R"(timeout|timed out|ETIMEDOUT|ECONNRESET|ECONNREFUSED|EAI_AGAIN|socket hang up|network|fetch failed|)"
    R"(temporarily unavailable|overloaded|service unavailable|bad gateway|gateway timeout|\b50[234]\b)";

struct Patterns {
    js::JsRegex quota;
    js::JsRegex rateLimit;
    js::JsRegex runtimeCapacity;
    js::JsRegex runtimeRefusal;
    js::JsRegex transient;
};

// Compiled on the first call and shared from then on; C++ makes the initialisation of a local
// static thread-safe. The "i" flag makes all five ignore case.
const Patterns& patterns()
{
    static const Patterns compiled{
        js::JsRegex::compile(QUOTA_PATTERN, "i").value(),
        js::JsRegex::compile(RATE_LIMIT_PATTERN, "i").value(),
        js::JsRegex::compile(RUNTIME_CAPACITY_PATTERN, "i").value(),
        js::JsRegex::compile(RUNTIME_REFUSAL_PATTERN, "i").value(),
        js::JsRegex::compile(TRANSIENT_PATTERN, "i").value(),
    };
    return compiled;
}

} // namespace

std::string_view errorClassName(ErrorClass errorClass)
{
    switch (errorClass) {
    case ErrorClass::Quota: return "quota";
    case ErrorClass::RateLimit: return "rate_limit";
    case ErrorClass::Transient: return "transient";
    case ErrorClass::Fatal: return "fatal";
    }
    // Reached only for a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new class lacks its name.
    return "fatal";
}

ErrorClassification classifyProviderError(std::string_view message, std::optional<int> status)
{
    const auto& p = patterns();
    // Tested before the status because an exhausted quota may also arrive as 429: "exceeded your
    // current quota" with 429 is Quota and is not retried, whereas "slow down" with 429 is
    // RateLimit.
    if (p.quota.test(message))
        return {ErrorClass::Quota, false, 0};
    if (status == 429 || p.rateLimit.test(message))
        return {ErrorClass::RateLimit, true, RATE_LIMIT_BASE_DELAY_MS};
    if (p.runtimeCapacity.test(message))
        return {ErrorClass::Transient, true, TRANSIENT_BASE_DELAY_MS};
    // Must precede the status test: "class_no_route" sent with a 503 is Fatal here, but would be
    // retried as Transient below.
    if (p.runtimeRefusal.test(message))
        return {ErrorClass::Fatal, false, 0};
    bool transientStatus = status && ((*status >= 500 && *status <= 599) || *status == 408);
    if (transientStatus || p.transient.test(message))
        return {ErrorClass::Transient, true, TRANSIENT_BASE_DELAY_MS};
    return {ErrorClass::Fatal, false, 0};
}

ErrorClassification classifyProviderError(const std::exception& error)
{
    std::optional<int> status;
    // The pointer form of dynamic_cast yields null for other types, which are then judged by their
    // text alone.
    if (const auto* quota = dynamic_cast<const ProviderQuotaError*>(&error))
        status = quota->status();
    return classifyProviderError(error.what(), status);
}

ErrorClassification classifyProviderError(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is undefined, so it is handled first. Empty text matches no
    // pattern and ends as Fatal without a retry.
    if (!error)
        return classifyProviderError(std::string_view{});
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return classifyProviderError(e);
    } catch (...) {
        return classifyProviderError(std::string_view{});
    }
}

// Attempts count from 0 here. With a base of 2000 and the default cap, attempt 2 has a ceiling of
// 8000, so a random 0.5 waits 4000 ms; attempt 4 would reach 32000 and is held at 30000. Working
// in double lets a large power meet the cap instead of overflowing an integer.
int64_t backoffDelay(int64_t baseDelayMs, int attempt, const std::function<double()>& random, int64_t capMs)
{
    double ceiling = std::min(static_cast<double>(capMs),
                              static_cast<double>(std::max<int64_t>(0, baseDelayMs)) * std::pow(2.0, attempt));
    // No whole number lies in an empty range, and the clamp below would get an upper bound under
    // its lower one.
    if (ceiling <= 0)
        return 0;
    auto delay = static_cast<int64_t>(std::floor(random() * ceiling));
    // A random source that reaches 1 must still stay below the ceiling.
    return std::clamp<int64_t>(delay, 0, static_cast<int64_t>(std::ceil(ceiling)) - 1);
}

} // namespace zornes::gateway
