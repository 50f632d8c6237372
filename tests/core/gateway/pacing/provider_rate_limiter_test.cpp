#include "core/gateway/pacing/provider_rate_limiter.hpp"

#include "core/gateway/gateway_types.hpp"

#include "fakes/run_async.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

namespace zornes::gateway {
namespace {

using fakes::runAsync;
namespace asio = boost::asio;

/// A clock that only moves when the limiter sleeps.
struct FakeTime {
    int64_t now = 1'000'000;
    std::vector<int64_t> sleeps;

    std::function<int64_t()> clock()
    {
        return [this] { return now; };
    }
    Sleeper sleeper()
    {
        return [this](std::chrono::milliseconds duration) -> asio::awaitable<void> {
            sleeps.push_back(duration.count());
            now += duration.count();
            co_return;
        };
    }
};

/// Time from the call until acquire returned, in fake ms.
int64_t timedAcquire(ProviderRateLimiter& limiter, FakeTime& time, const std::string& provider)
{
    int64_t start = time.now;
    runAsync([&](auto) -> asio::awaitable<void> { co_await limiter.acquire(provider); });
    return time.now - start;
}

TEST(ProviderRateLimiter, OffAtZeroTouchesNoBucket)
{
    FakeTime time;
    ProviderRateLimiter limiter([] { return 0.0; }, time.clock(), time.sleeper());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(timedAcquire(limiter, time, "openai"), 0);
    limiter.notifyRateLimited("anthropic");
    EXPECT_EQ(limiter.penalizedProviders(), std::vector<std::string>{"anthropic"});
    EXPECT_DOUBLE_EQ(limiter.peekTokens("openai", 60), 1.0);
}

TEST(ProviderRateLimiter, SixtyPerMinuteSettlesAtOnePerSecondAndHalvesUnderPenalty)
{
    FakeTime time;
    ProviderRateLimiter limiter([] { return 60.0; }, time.clock(), time.sleeper());
    // The first call never waits.
    EXPECT_EQ(timedAcquire(limiter, time, "google"), 0);
    // A steady stream settles at one call per second (waits in steps of at most 200 ms).
    for (int i = 0; i < 5; ++i) {
        int64_t waited = timedAcquire(limiter, time, "google");
        EXPECT_GE(waited, 975);
        EXPECT_LE(waited, 1000);
    }
    for (int64_t step : time.sleeps) {
        EXPECT_GE(step, WAIT_FLOOR_MS);
        EXPECT_LE(step, WAIT_CEILING_MS);
    }
    // Idle for a minute: the bucket holds at most its capacity of 6.
    time.now += 60'000;
    EXPECT_DOUBLE_EQ(limiter.peekTokens("google", 60), 6.0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(timedAcquire(limiter, time, "google"), 0);
    EXPECT_GT(timedAcquire(limiter, time, "google"), 0);

    // After a refusal the next call waits about two seconds (rate 30).
    limiter.notifyRateLimited("google");
    EXPECT_TRUE(limiter.isPenalized("google"));
    int64_t penalised = timedAcquire(limiter, time, "google");
    EXPECT_GE(penalised, 1975);
    // Rounding of the refill may add one shortest step.
    EXPECT_LE(penalised, 2000 + WAIT_FLOOR_MS);
    time.now += PENALTY_MS;
    EXPECT_FALSE(limiter.isPenalized("google"));
    EXPECT_TRUE(limiter.penalizedProviders().empty());
}

TEST(ProviderRateLimiter, PenaltyNeverDropsTheRateToZeroAndListsInBucketOrder)
{
    FakeTime time;
    ProviderRateLimiter limiter([] { return 1.0; }, time.clock(), time.sleeper());
    EXPECT_EQ(timedAcquire(limiter, time, "openai"), 0);
    EXPECT_EQ(timedAcquire(limiter, time, "anthropic"), 0);
    limiter.notifyRateLimited("anthropic");
    limiter.notifyRateLimited("openai");
    EXPECT_EQ(limiter.penalizedProviders(), (std::vector<std::string>{"openai", "anthropic"}));
    // Rate max(1, floor(1 / 2)) = 1 per minute: about 60 s.
    int64_t waited = timedAcquire(limiter, time, "openai");
    EXPECT_GE(waited, 59'800);
    EXPECT_LE(waited, 60'000 + WAIT_FLOOR_MS);
    limiter.reset();
    EXPECT_TRUE(limiter.penalizedProviders().empty());
}

TEST(ProviderRateLimiter, CancelledWaitFailsWithItsOwnText)
{
    FakeTime time;
    auto signal = CancelSource::create();
    Sleeper cancelling = [&](std::chrono::milliseconds duration) -> asio::awaitable<void> {
        time.now += duration.count();
        // Someone else cancels while this wait is suspended.
        auto executor = co_await asio::this_coro::executor;
        asio::post(executor, [&] { signal->cancel(); });
        asio::steady_timer timer(executor, std::chrono::hours(1));
        co_await timer.async_wait(asio::use_awaitable);
    };
    ProviderRateLimiter limiter([] { return 60.0; }, time.clock(), cancelling);
    runAsync([&](auto) -> asio::awaitable<void> { co_await limiter.acquire("openai", signal); });
    try {
        runAsync([&](auto) -> asio::awaitable<void> { co_await limiter.acquire("openai", signal); });
        ADD_FAILURE() << "no error";
    } catch (const CancelledError& e) {
        EXPECT_STREQ(e.what(), "Aborted while waiting for rate-limit slot");
    }
}

} // namespace
} // namespace zornes::gateway
