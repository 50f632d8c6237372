#pragma once
// Per-host politeness shared by every capture of web pages: at most one
// capture of a host in flight, and a gap between the end of one and the start
// of the next. Different hosts go in parallel. After a bounded number of waits
// a capture goes ahead regardless, so a stuck host never blocks forever.
// Core thread only.

#include "core/foundation/cancel_source.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <map>
#include <set>
#include <string>

namespace zornes::tools::web {

struct PacingTimings {
    /// The gap between two captures of one host.
    std::chrono::milliseconds gap{500};
    /// Waits for a host's turn before going ahead anyway.
    int maxWaits = 120;
};

class HostPacing {
public:
    explicit HostPacing(PacingTimings timings = {}) : m_timings(timings) {}

    /// Waits for the host's turn and marks it in flight; false when `signal` was cancelled first.
    boost::asio::awaitable<bool> acquire(const std::string& host, CancelSignal signal);
    /// The capture of `host` ended, however it ended.
    void release(const std::string& host);

private:
    using Clock = std::chrono::steady_clock;

    PacingTimings m_timings;
    std::set<std::string> m_inFlight;
    std::map<std::string, Clock::time_point> m_lastEnd;
};

} // namespace zornes::tools::web
