#include "core/phone_remote/enhance_pacing.hpp"

#include <gtest/gtest.h>

namespace zornes::phone_remote {
namespace {

using namespace std::chrono_literals;

TEST(EnhancePacing, CallsWaitForTheGapAndStopAtTheHourlyCapUntilTheOldestLeavesTheHour)
{
    EnhancePacing pacing(EnhanceLimits{.gap = 2s, .perHour = 3});
    const auto t0 = EnhancePacing::Clock::time_point{} + 100h;
    EXPECT_EQ(pacing.waitAt(t0), 0ms);
    EXPECT_FALSE(pacing.refusalAt(t0));
    pacing.started(t0);
    EXPECT_EQ(pacing.waitAt(t0), 2000ms);
    EXPECT_EQ(pacing.waitAt(t0 + 500ms), 1500ms);
    EXPECT_EQ(pacing.waitAt(t0 + 2s), 0ms);
    pacing.started(t0 + 2s);
    pacing.started(t0 + 4s);
    EXPECT_EQ(pacing.refusalAt(t0 + 6s),
              "The phone has asked for 3 prompt enhancements within the hour, the most allowed. Try again in 60 min.");
    EXPECT_EQ(pacing.refusalAt(t0 + 30min + 1s),
              "The phone has asked for 3 prompt enhancements within the hour, the most allowed. Try again in 30 min.");
    // The first call leaves the hour: one more may start.
    EXPECT_FALSE(pacing.refusalAt(t0 + 1h));
    pacing.started(t0 + 1h);
    EXPECT_TRUE(pacing.refusalAt(t0 + 1h + 1s));
}

} // namespace
} // namespace zornes::phone_remote
