/*
 * Paces callers with one lazily refilled token bucket per provider: no timer tops buckets up, the
 * tokens earned since the last refill are worked out from the clock when a bucket is looked at.
 * The acquire loop refills, then takes a token or sleeps and starts over, while notifyRateLimited
 * empties the bucket and sets a penalty end which that loop reads on its next turn. The buckets
 * are shared by every waiting coroutine and their vector may grow or be cleared during a co_await,
 * so no reference into it may be kept across one.
 */
#include "core/gateway/pacing/provider_rate_limiter.hpp"

#include "core/gateway/gateway_types.hpp"
#include "core/gateway/pacing/abortable.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zornes::gateway {

namespace asio = boost::asio;

namespace {

constexpr const char* ABORTED_WAITING = "Aborted while waiting for rate-limit slot";

int64_t steadyMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Halves the cap under penalty, rounded down but at least 1, so acquire never divides by zero: 5
// becomes 2 and 1 stays 1.
double effectiveRate(double rpm, bool penalised)
{
    return penalised ? std::max(1.0, std::floor(rpm / 2)) : rpm;
}

double refilled(double tokens, int64_t lastRefillAt, int64_t now, double rate)
{
    double elapsed = static_cast<double>(std::max<int64_t>(0, now - lastRefillAt));
    // At 60 a minute the bucket holds 6 tokens and gains one a second. At 5 the fraction gives
    // 0.5, raised to 1, because acquire needs a whole token and could otherwise never succeed.
    double capacity = std::max(1.0, rate * BURST_FRACTION);
    return std::min(capacity, tokens + elapsed / 60'000.0 * rate);
}

} // namespace

ProviderRateLimiter::ProviderRateLimiter(std::function<double()> rpmCap, std::function<int64_t()> nowMillis,
                                         Sleeper sleep)
    : m_rpmCap(std::move(rpmCap)), m_now(nowMillis ? std::move(nowMillis) : steadyMillis),
      m_sleep(sleep ? std::move(sleep) : timerSleeper())
{
}

ProviderRateLimiter::Bucket& ProviderRateLimiter::bucket(const std::string& provider)
{
    for (auto& b : m_buckets)
        if (b.provider == provider)
            return b;
    m_buckets.push_back(Bucket{provider, 1, m_now(), 0});
    return m_buckets.back();
}

const ProviderRateLimiter::Bucket* ProviderRateLimiter::find(const std::string& provider) const
{
    for (const auto& b : m_buckets)
        if (b.provider == provider)
            return &b;
    return nullptr;
}

asio::awaitable<void> ProviderRateLimiter::acquire(std::string provider, CancelSignal signal)
{
    while (true) {
        auto state = co_await asio::this_coro::cancellation_state;
        if ((signal && signal->cancelled()) || state.cancelled() != asio::cancellation_type::none)
            throw CancelledError(ABORTED_WAITING);
        double rpm = m_rpmCap ? m_rpmCap() : 0;
        if (!(rpm > 0))
            co_return;
        // The bucket is looked up again after every wait: others may have added buckets.
        Bucket& b = bucket(provider);
        int64_t now = m_now();
        double rate = effectiveRate(rpm, b.penaltyUntil > now);
        b.tokens = refilled(b.tokens, b.lastRefillAt, now, rate);
        b.lastRefillAt = now;
        if (b.tokens >= 1) {
            b.tokens -= 1;
            co_return;
        }
        // Time until the missing part of a token is earned: 0.4 tokens at 60 a minute need 0.6 ×
        // 60,000 / 60 = 600 ms, cut to the 200 ms ceiling. Short sleeps let a waiter notice a
        // changed cap or penalty soon; the floor prevents near-busy looping.
        auto waitMs = static_cast<int64_t>(std::ceil((1 - b.tokens) * 60'000.0 / rate));
        waitMs = std::min(WAIT_CEILING_MS, std::max(WAIT_FLOOR_MS, waitMs));
        co_await awaitAbortable(signal, m_sleep(std::chrono::milliseconds(waitMs)), ABORTED_WAITING);
    }
}

void ProviderRateLimiter::notifyRateLimited(const std::string& provider)
{
    Bucket& b = bucket(provider);
    b.penaltyUntil = m_now() + PENALTY_MS;
    b.tokens = 0;
}

bool ProviderRateLimiter::isPenalized(const std::string& provider) const
{
    const Bucket* b = find(provider);
    return b && b->penaltyUntil > m_now();
}

std::vector<std::string> ProviderRateLimiter::penalizedProviders() const
{
    std::vector<std::string> out;
    int64_t now = m_now();
    for (const auto& b : m_buckets)
        if (b.penaltyUntil > now)
            out.push_back(b.provider);
    return out;
}

double ProviderRateLimiter::peekTokens(const std::string& provider, double rpm) const
{
    const Bucket* b = find(provider);
    if (!b)
        return 1;
    if (!(rpm > 0))
        return b->tokens;
    return refilled(b->tokens, b->lastRefillAt, m_now(), rpm);
}

void ProviderRateLimiter::reset()
{
    m_buckets.clear();
}

} // namespace zornes::gateway
