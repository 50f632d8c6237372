#pragma once
// A clock of the CPU time the calling thread has used. A budget measured with
// it counts the work done, not the time the thread waited for a core, so a
// loaded machine does not make a cheap task look expensive. Any thread.

#include <chrono>
#include <ctime>

namespace zornes::core {

struct ThreadCpuClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ThreadCpuClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept
    {
        timespec spent{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        return time_point(std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec));
    }
};

} // namespace zornes::core
