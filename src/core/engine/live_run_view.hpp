#pragma once
// LiveRunView: what a run shows while it works (plan, task states, blackboard
// and the text each task has streamed so far), and LiveUpdates, which
// coalesces routine update requests to one per interval on an
// asio::steady_timer and can be flushed and joined before the run returns.
// Core thread only.

#include "core/engine/run_clock.hpp"
#include "core/engine/run_types.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zornes::engine {

/// Most one routine live update per this interval.
inline constexpr std::chrono::milliseconds LIVE_UPDATE_COALESCE{50};

struct LiveRunView {
    std::string run_id;
    const Plan* plan = nullptr;
    TaskStateMap taskStates;
    const Blackboard* blackboard = nullptr;
    /// Task id → text streamed so far; empty when nothing streams.
    std::vector<std::pair<std::string, std::string>> streamingArtifacts;
    /// Changes whenever the plan changes; 0 when the sender does not track it (the plan is then compared).
    uint64_t planRevision = 0;
};

Json toJson(const LiveRunView& view);

class LiveUpdates {
public:
    LiveUpdates(boost::asio::any_io_executor executor, std::chrono::milliseconds interval, std::function<void()> emit)
        : m_executor(std::move(executor)), m_interval(interval), m_emit(std::move(emit)), m_timers(m_executor)
    {
    }

    /// Arms the timer when none is armed; the timer emits.
    void request();
    /// Emits now.
    void emitNow() { m_emit(); }
    /// Emits at once when a timer is armed, and disarms it.
    void flush();
    /// Waits until no timer coroutine is left.
    boost::asio::awaitable<void> join() { co_await m_timers.wait(); }

private:
    boost::asio::any_io_executor m_executor;
    std::chrono::milliseconds m_interval;
    std::function<void()> m_emit;
    WaitGroup m_timers;
    CancelSignal m_armed;
};

} // namespace zornes::engine
