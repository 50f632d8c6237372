#pragma once
// The pace of a paired phone's enhance requests, each one model call: a
// call waits until a gap has passed since the one before, and past a number
// of calls within the last hour further ones are refused until the oldest
// leaves the hour. Apart from any run budget, which may be unset. Pure;
// core thread (the remote's).

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace zornes::phone_remote {

struct EnhanceLimits {
    /// At least this long between the starts of two calls.
    std::chrono::milliseconds gap{2000};
    /// At most this many calls start within any hour.
    std::size_t perHour = 30;
};

class EnhancePacing {
public:
    using Clock = std::chrono::steady_clock;

    explicit EnhancePacing(EnhanceLimits limits = {}) : m_limits(limits) {}

    /// How long a call asked for at `now` waits for its turn (zero: it may start now).
    std::chrono::milliseconds waitAt(Clock::time_point now) const;
    /// Why a call may not start at `now` (the hour's calls are used up), with when it may; none: it may.
    std::optional<std::string> refusalAt(Clock::time_point now);
    /// A call started at `now`.
    void started(Clock::time_point now);

private:
    EnhanceLimits m_limits;
    /// Start times within the last hour, oldest first.
    std::deque<Clock::time_point> m_starts;
};

} // namespace zornes::phone_remote
