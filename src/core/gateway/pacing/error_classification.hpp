#pragma once
// `classifyProviderError` sorts any failure of a model call into "quota",
// "rate_limit", "transient" or "fatal" with a retry decision and a base delay;
// `backoffDelay` turns a base delay into a full-jitter wait. The gateway uses
// the class to penalise a provider, the engine to retry or fail over a task.
// Pure, any thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::gateway {

enum class ErrorClass { Quota, RateLimit, Transient, Fatal };

/// "quota", "rate_limit", "transient" or "fatal".
std::string_view errorClassName(ErrorClass errorClass);

struct ErrorClassification {
    ErrorClass errorClass = ErrorClass::Fatal;
    bool retryable = false;
    int64_t baseDelayMs = 0;

    /// The class as its text.
    std::string_view className() const { return errorClassName(errorClass); }
    bool operator==(const ErrorClassification&) const = default;
};

inline constexpr int64_t RATE_LIMIT_BASE_DELAY_MS = 2'000;
inline constexpr int64_t TRANSIENT_BASE_DELAY_MS = 1'000;
inline constexpr int64_t BACKOFF_CAP_MS = 30'000;

/// Classifies by the error's message and, when it has one, its HTTP status.
ErrorClassification classifyProviderError(std::string_view message, std::optional<int> status = std::nullopt);
/// Classifies a thrown error: its what() and the status of a ProviderQuotaError.
ErrorClassification classifyProviderError(const std::exception& error);
/// Classifies whatever was thrown; a non-standard exception counts as its type's absence of text.
ErrorClassification classifyProviderError(const std::exception_ptr& error);

/// A uniformly random whole number of ms in [0, min(cap, base × 2^attempt)).
/// `random` gives [0, 1) like Math.random.
int64_t backoffDelay(int64_t baseDelayMs, int attempt, const std::function<double()>& random,
                     int64_t capMs = BACKOFF_CAP_MS);

} // namespace zornes::gateway
