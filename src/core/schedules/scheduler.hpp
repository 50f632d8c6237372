#pragma once
// `Scheduler`: re-runs saved runs on a calendar. It owns the schedules in the
// store `zorne_schedules`, decides on every tick which are due, fires them
// through the replay callback (which starts a background run, or answers
// nothing while a run is in flight), and handles the application having been
// closed at fire time (catch-up), a run in flight (conflict), queued
// occurrences and a clock moved back. Its timer ticks every 30 seconds on the
// core thread, whether or not a window is shown. Log prefix "[scheduler]".
// Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/sources.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/schedules/schedule_records.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zornes::schedules {

inline constexpr int64_t CATCHUP_WINDOW_MS = 300'000;
inline constexpr int64_t CLOCK_BACK_TOLERANCE_MS = 60'000;
inline constexpr int64_t QUEUE_DRAIN_DELAY_MS = 250;
inline constexpr int MAX_CATCHUP_OCCURRENCES = 50;
inline constexpr int64_t TICK_PERIOD_MS = 30'000;
inline constexpr const char* SCHEDULER_LOG = "[scheduler]";
inline constexpr const char* NO_REPLAY_TEXT = "Schedule replay callback not registered yet.";

/// Starts the run of one occurrence; gives its run id, or nothing when no run started.
using ReplayCallback = std::function<boost::asio::awaitable<std::optional<std::string>>(ScheduleReplayRequest)>;
using ScheduleListener = std::function<void(const std::vector<Json>&)>;

class Scheduler {
public:
    Scheduler(boost::asio::any_io_executor executor, storage::StorageService& storage, Sources sources);
    ~Scheduler();

    void setReplay(ReplayCallback replay) { m_replay = std::move(replay); }
    /// Whether a run is in flight; never busy until set.
    void setIsBusy(std::function<bool()> isBusy) { m_isBusy = std::move(isBusy); }
    /// Told the number of missed schedules, once per application start.
    void setMissedHandler(std::function<void(int)> handler) { m_missed = std::move(handler); }

    /// Stores a new schedule from {source_run_id, source_prompt, source_model_id?, name?, timezone?,
    /// recurrence, replay?, enabled?}. Throws CoreError for a zone that does not exist or a
    /// recurrence that never fires.
    Json createSchedule(const Json& input);
    /// Merges `changes` over the stored schedule; throws "Schedule <id> not found".
    Json updateSchedule(const std::string& id, Json changes);
    Json pauseSchedule(const std::string& id);
    /// Does nothing (gives null) for a missing schedule.
    Json resumeSchedule(const std::string& id);
    void deleteSchedule(const std::string& id);
    /// Fires the schedule now; gives the new run id, or nothing when no run started.
    boost::asio::awaitable<std::optional<std::string>> runNow(std::string id);
    /// Fires what is due at `now` (the clock's time when not given).
    boost::asio::awaitable<void> tick(std::optional<int64_t> now = std::nullopt);
    /// Fires one queued occurrence of the first schedule that has one (nothing while busy).
    boost::asio::awaitable<void> drainQueues();
    /// A scheduled run ended: "complete", "error" or "cancelled".
    void recordRunOutcome(const std::string& id, const std::string& status, const std::optional<std::string>& runId);
    /// Every stored schedule, in storage order.
    std::vector<Json> schedules();
    /// The listener gets all schedules now and after every change; call the result to unsubscribe.
    std::function<void()> subscribe(ScheduleListener listener);

    /// Ticks at once and then every 30 seconds until stopped.
    void start();
    void stop();

private:
    Json requireSchedule(const std::string& id);
    /// The schedule as stored now, or nothing once it was deleted.
    std::optional<Json> storedSchedule(const std::string& id);
    void save(const Json& schedule);
    void refresh();
    /// `next_run_at` from `from`, or "ended".
    void advance(Json& schedule, int64_t from);
    boost::asio::awaitable<std::optional<std::string>> fire(const Json& schedule, int64_t occurrenceAt);
    /// How a fire's failure is taken: passed on to the caller, or logged and handed to the write-back.
    enum class FireFailure { Propagate, Record };
    enum class WriteBack { Deleted, Unchanged, Saved };
    struct FireOutcome {
        std::optional<std::string> runId;
        /// The fire's failure text (recorded failures only).
        std::optional<std::string> failure;
        WriteBack written = WriteBack::Deleted;
    };
    /// Fires the occurrence, then applies `update` to the schedule as stored by then and saves it when
    /// `update` gives true; a schedule deleted meanwhile is not written. A recorded failure is logged
    /// as "<failureLog>: <text>".
    boost::asio::awaitable<FireOutcome> fireAndWriteBack(const Json& schedule, int64_t occurrenceAt, FireFailure failures,
                                                         std::string failureLog,
                                                         std::function<bool(Json&, const FireOutcome&)> update);
    /// Handles one due schedule; true when it counts as missed.
    boost::asio::awaitable<bool> tickDue(Json schedule, int64_t now, bool wokeFromAbsence);
    /// A due schedule whose calendar cannot be worked out is paused with the reason.
    void markCalendarFault(const std::string& id, const std::string& reason);
    /// Missed occurrences to queue under the schedule's catch-up policy.
    std::vector<int64_t> missedOccurrences(const Json& schedule, int64_t now);
    void scheduleDrain();
    boost::asio::awaitable<void> tickLoop();

    boost::asio::any_io_executor m_executor;
    storage::StorageService& m_storage;
    Sources m_sources;
    ReplayCallback m_replay;
    std::function<bool()> m_isBusy;
    std::function<void(int)> m_missed;
    std::map<int, ScheduleListener> m_listeners;
    int m_nextListener = 0;
    bool m_ticking = false;
    std::optional<int64_t> m_lastTickAt;
    bool m_missedTold = false;
    bool m_drainPending = false;
    std::unique_ptr<boost::asio::steady_timer> m_tickTimer;
    std::unique_ptr<boost::asio::steady_timer> m_drainTimer;
    /// Shared with the timers' coroutines, so that they stop once the scheduler is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zornes::schedules
