#pragma once
// `providerRateLimiter`: one token bucket per provider that paces the start
// of model calls to the user's requests-per-minute cap (`providerRpmCap`,
// read at every step; 0 switches pacing off) and halves that rate for a
// minute after the provider refused a request as too frequent. The engine
// slows down while `penalizedProviders()` is not empty. Owns the buckets,
// which live until `reset`. Core thread only: no locks, any number of
// callers may wait in `acquire` at once.

#include "core/foundation/cancel_source.hpp"
#include "core/gateway/pacing/sleeper.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zornes::gateway {

inline constexpr int64_t PENALTY_MS = 60'000;
inline constexpr double BURST_FRACTION = 0.1;
inline constexpr int64_t WAIT_FLOOR_MS = 25;
inline constexpr int64_t WAIT_CEILING_MS = 200;

class ProviderRateLimiter {
public:
    /// `rpmCap` reads the current `providerRpmCap`; `nowMillis` is a monotonic
    /// clock in ms (a steady clock when empty); `sleep` waits (a timer when empty).
    explicit ProviderRateLimiter(std::function<double()> rpmCap, std::function<int64_t()> nowMillis = {},
                                 Sleeper sleep = {});

    /// Returns when a call to `provider` may start. Throws
    /// CancelledError("Aborted while waiting for rate-limit slot") when cancelled.
    boost::asio::awaitable<void> acquire(std::string provider, CancelSignal signal = {});
    /// Penalises the provider for PENALTY_MS from now and empties its bucket.
    void notifyRateLimited(const std::string& provider);
    /// True when the provider has a bucket whose penalty ends in the future.
    bool isPenalized(const std::string& provider) const;
    /// Providers under penalty now, in the order their buckets were made.
    std::vector<std::string> penalizedProviders() const;
    /// The bucket's tokens after a refill at `rpm`, without changing it (display only).
    double peekTokens(const std::string& provider, double rpm) const;
    /// Forgets every bucket.
    void reset();

private:
    struct Bucket {
        std::string provider;
        double tokens = 1;
        int64_t lastRefillAt = 0;
        int64_t penaltyUntil = 0;
    };

    Bucket& bucket(const std::string& provider);
    const Bucket* find(const std::string& provider) const;

    std::function<double()> m_rpmCap;
    std::function<int64_t()> m_now;
    Sleeper m_sleep;
    std::vector<Bucket> m_buckets;
};

} // namespace zornes::gateway
