#pragma once
// LiveViewFeed: what the page hears of one run's live view. The engine's
// updates are folded into at most one "runs.live" event per display frame;
// the first event carries the whole view, every later one only what changed
// since the event before (`liveViewChanges`). A flush sends what is pending
// at once, so the last state always reaches the page before the run's end is
// told. Core thread only.

#include "core/engine/live_run_view.hpp"
#include "core/foundation/json.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>

namespace zornes::runs {

/// One display frame: live events reach the page at most this often.
inline constexpr std::chrono::milliseconds LIVE_FRAME{16};

/// What changed from the view `sent` to the view `latest` (both as `toJson(LiveRunView)` gives them):
///   `plan`: the whole plan, when it changed;
///   `taskStates`: the states that changed or are new;
///   `blackboard`: the entries that changed or are new; `blackboardRemoved`: keys no longer there;
///   `streamAppend`: task id → text streamed since `sent` (the text so far grew);
///   `streamSet`: task id → the whole text (new, or replaced by another text);
///   `streamEnded`: task ids that stream no more.
/// Only the fields with something in them are present; nothing changed gives an empty object.
Json liveViewChanges(const Json& sent, const Json& latest);

class LiveViewFeed {
public:
    /// `emit` receives each event's data: {runId, view} the first time, {runId, changes} afterwards.
    LiveViewFeed(boost::asio::any_io_executor executor, std::string runId, std::function<void(const Json&)> emit,
                 std::chrono::milliseconds frame = LIVE_FRAME);

    /// Keeps `view` as the latest and sends it within one frame.
    void offer(Json view);
    /// Sends what is pending now.
    void flush() { m_updates.flush(); }
    /// Waits until no frame timer is left; call after the last flush.
    boost::asio::awaitable<void> join() { return m_updates.join(); }

private:
    void send();

    std::string m_runId;
    std::function<void(const Json&)> m_emit;
    engine::LiveUpdates m_updates;
    Json m_sent = nullptr;
    Json m_latest = nullptr;
};

} // namespace zornes::runs
