#include "core/foundation/thread_cpu_clock.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zornes::core {
namespace {

using namespace std::chrono_literals;

TEST(ThreadCpuClock, CountsTheThreadsWorkNotItsWaits)
{
    const auto beforeSleep = ThreadCpuClock::now();
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(ThreadCpuClock::now() - beforeSleep, 100ms);

    const auto beforeWork = ThreadCpuClock::now();
    volatile unsigned sum = 0;
    while (ThreadCpuClock::now() - beforeWork < 20ms)
        sum = sum + 1;
    EXPECT_GE(ThreadCpuClock::now() - beforeWork, 20ms);
}

} // namespace
} // namespace zornes::core
