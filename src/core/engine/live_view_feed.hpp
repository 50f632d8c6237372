#pragma once
// LiveViewFeed: what listeners hear of one run's live view (the page's
// "runs.live", the engine's own "engine.live"). It keeps the
// latest view as JSON, converting only what changed in each offered view:
// the plan when its revision moved, task states that differ, and blackboard
// entries whose revision moved, so the cost of an update follows the change,
// not the size of the run. The updates are folded into at most one
// event per display frame; the first event carries the whole
// view, every later one only what changed since the event before:
//   `plan`: the whole plan, when it changed;
//   `taskStates`: the states that changed or are new;
//   `blackboard`: the entries that changed or are new; `blackboardRemoved`: keys no longer there;
//   `streamAppend`: task id → text streamed since the event before (the text so far grew);
//   `streamSet`: task id → the whole text (new, or replaced by another text);
//   `streamEnded`: task ids that stream no more.
// Only the fields with something in them are present. A flush sends what is
// pending at once, so the last state always reaches the page before the
// run's end is told. Core thread only.

#include "core/engine/blackboard_changes.hpp"
#include "core/engine/live_run_view.hpp"
#include "core/foundation/json.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zornes::engine {

/// One display frame: live events reach the page at most this often.
inline constexpr std::chrono::milliseconds LIVE_FRAME{16};

class LiveViewFeed {
public:
    /// `emit` receives each event's data: {runId, view} the first time, {runId, changes} afterwards.
    LiveViewFeed(boost::asio::any_io_executor executor, std::string runId, std::function<void(const Json&)> emit,
                 std::chrono::milliseconds frame = LIVE_FRAME);

    /// Takes in what changed in `view` and sends it within one frame.
    void offer(const LiveRunView& view);
    /// Sends what is pending now.
    void flush() { m_updates.flush(); }
    /// Waits until no frame timer is left; call after the last flush.
    boost::asio::awaitable<void> join() { return m_updates.join(); }
    /// The latest view offered, as `toJson(LiveRunView)` gives it; null before the first.
    Json latestView() const;
    /// The plan of the latest view as `toJson(Plan)` gives it (null JSON for none), converted once per
    /// revision and never changed in place, so that others keep it instead of converting it again.
    std::shared_ptr<const Json> plan() const { return m_plan; }

private:
    /// Keys in the order first marked, each once.
    struct MarkedKeys {
        std::vector<std::string> order;
        std::unordered_set<std::string> marked;
        void mark(const std::string& key);
        void unmark(const std::string& key);
        void clear();
    };
    using Streams = std::vector<std::pair<std::string, std::string>>;

    void takePlan(const LiveRunView& view);
    void takeStates(const TaskStateMap& states);
    void takeBlackboard(const Blackboard* board);
    void send();
    Json streamChanges() const;

    std::string m_runId;
    std::function<void(const Json&)> m_emit;
    LiveUpdates m_updates;
    bool m_offered = false;
    bool m_pending = false;
    bool m_sentView = false;

    // The latest view: its JSON pieces and what tells whether they changed.
    std::string m_viewRunId;
    std::shared_ptr<const Json> m_plan = std::make_shared<const Json>(nullptr);
    uint64_t m_planRevision = 0;
    Json m_states = Json::object();
    std::unordered_map<std::string, TaskState> m_stateValues;
    Json m_board = Json::object();
    BlackboardChanges m_boardChanges;
    Streams m_streams;

    // What changed since the event before.
    bool m_planChanged = false;
    MarkedKeys m_changedStates;
    MarkedKeys m_changedEntries;
    MarkedKeys m_removedEntries;
    Streams m_sentStreams;
};

} // namespace zornes::engine
