// The tick engine: every tick fires what is due, queues what the application
// missed while closed, holds what meets a run in flight, and drains the queues
// once no run is in flight; the timer ticks every 30 seconds. Core thread only.

#include "core/schedules/scheduler.hpp"

#include "core/foundation/exception_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/schedules/recurrence.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

namespace zornes::schedules {

namespace asio = boost::asio;

namespace {

/// How far "run_latest" walks the missed fire times to find the last one.
constexpr int LATEST_SCAN_LIMIT = 100'000;

int64_t nextRunOf(const Json& schedule)
{
    return integerField(schedule, "next_run_at").value_or(0);
}

bool isLive(const Json& schedule)
{
    return flagField(schedule, "enabled") && textOr(schedule, "status") != "ended";
}

/// An occurrence that met a run in flight, under the schedule's conflict policy.
void holdForConflict(Json& schedule, int64_t occurrence)
{
    if (conflictPolicy(schedule) == "queue") {
        std::vector<int64_t> queue = queueOf(schedule);
        queue.push_back(occurrence);
        setQueue(schedule, queue);
    } else {
        // "skip_if_running", and "replace", which never cancels a run it did not start.
        setLastStatus(schedule, "skipped");
    }
}

} // namespace

std::vector<int64_t> Scheduler::missedOccurrences(const Json& schedule, int64_t now)
{
    const std::string policy = catchupPolicy(schedule);
    const Json rec = schedule.value("recurrence", Json::object());
    const std::string zone = zoneOf(schedule);
    const int64_t first = nextRunOf(schedule);
    std::vector<int64_t> found;
    if (policy == "run_all") {
        for (std::optional<int64_t> at = first; at && *at <= now && found.size() < MAX_CATCHUP_OCCURRENCES;
             at = nextRunAt(rec, zone, *at, runCount(schedule) + static_cast<int64_t>(found.size())))
            found.push_back(*at);
    } else if (policy == "run_latest") {
        // The most recent missed fire time: the one a person waking the machine wants.
        int64_t latest = first;
        std::optional<int64_t> at = nextRunAt(rec, zone, first, runCount(schedule) + 1);
        for (int step = 2; at && *at <= now && step < LATEST_SCAN_LIMIT; ++step) {
            latest = *at;
            at = nextRunAt(rec, zone, *at, runCount(schedule) + step);
        }
        found.push_back(latest);
    }
    return found;
}

asio::awaitable<void> Scheduler::tick(std::optional<int64_t> givenNow)
{
    if (m_ticking)
        co_return;
    m_ticking = true;
    struct Release {
        bool& flag;
        ~Release() { flag = false; }
    } release{m_ticking};

    const int64_t now = givenNow.value_or(m_sources.nowMillis());
    if (m_lastTickAt && *m_lastTickAt - now > CLOCK_BACK_TOLERANCE_MS) {
        m_lastTickAt = now;
        co_return;
    }
    const bool wokeFromAbsence = !m_lastTickAt || now - *m_lastTickAt > CATCHUP_WINDOW_MS;
    bool changed = false;
    int missed = 0;

    for (const Json& listed : schedules()) {
        const std::string id = textOr(listed, "schedule_id");
        // An earlier schedule's fire waited: take this one as it is stored now.
        std::optional<Json> schedule = storedSchedule(id);
        if (!schedule || !isLive(*schedule) || nextRunOf(*schedule) == 0 || nextRunOf(*schedule) > now)
            continue;
        changed = true;
        try {
            if (co_await tickDue(std::move(*schedule), now, wokeFromAbsence))
                ++missed;
        } catch (const CoreError& e) {
            // A calendar that cannot be worked out (an unknown zone) stops this schedule, never the others.
            if (e.code() != "bad_request")
                throw;
            markCalendarFault(id, e.what());
        }
    }

    if (changed)
        refresh();
    if (missed > 0 && !m_missedTold) {
        m_missedTold = true;
        if (m_missed) {
            try {
                m_missed(missed);
            } catch (const std::exception& e) {
                log::warn(SCHEDULER_LOG, "missed-run handler threw: {}", e.what());
            }
        }
    }
    const bool busyNow = m_isBusy && m_isBusy();
    if (!busyNow) {
        for (const Json& schedule : schedules())
            if (!queueOf(schedule).empty()) {
                scheduleDrain();
                break;
            }
    }
    // A tick that waited long (a run planning) was no absence: the next one measures from its end.
    m_lastTickAt = std::max(now, m_sources.nowMillis());
}

asio::awaitable<bool> Scheduler::tickDue(Json schedule, int64_t now, bool wokeFromAbsence)
{
    const std::string id = textOr(schedule, "schedule_id");
    const int64_t due = nextRunOf(schedule);

    // a. The application was closed at fire time.
    if (now - due > CATCHUP_WINDOW_MS && wokeFromAbsence) {
        std::vector<int64_t> queue = queueOf(schedule);
        for (int64_t at : missedOccurrences(schedule, now))
            queue.push_back(at);
        setQueue(schedule, queue);
        setLastStatus(schedule, "missed");
        advance(schedule, now);
        save(schedule);
        co_return true;
    }
    // b. A run is in flight; asked for each schedule, as one fired earlier in this tick may have started it.
    if (m_isBusy && m_isBusy()) {
        holdForConflict(schedule, due);
        advance(schedule, now);
        save(schedule);
        co_return false;
    }
    // Runs started by Run now or the queue may have used up the limit.
    if (reachedMaxRuns(schedule)) {
        endSchedule(schedule, m_sources.nowMillis());
        save(schedule);
        co_return false;
    }
    // c. Fire.
    schedule["last_run_at"] = now;
    setLastStatus(schedule, "running");
    advance(schedule, due);
    save(schedule);
    co_await fireAndWriteBack(schedule, due, FireFailure::Record, "schedule " + id + " fire failed",
                              [&](Json& stored, const FireOutcome& outcome) -> bool {
                                  if (outcome.failure) {
                                      setLastStatus(stored, "error", *outcome.failure);
                                  } else if (outcome.runId) {
                                      stored["last_run_id"] = *outcome.runId;
                                      setLastStatus(stored, "running");
                                      stored["run_count"] = runCount(stored) + 1;
                                      if (stored.value("recurrence", Json::object()).contains("max_runs"))
                                          advance(stored, due);
                                  } else {
                                      // The run lifecycle started nothing: a run is in flight after all.
                                      holdForConflict(stored, due);
                                  }
                                  return true;
                              });
    co_return false;
}

void Scheduler::markCalendarFault(const std::string& id, const std::string& reason)
{
    log::error(SCHEDULER_LOG, "schedule {} paused: {}", id, reason);
    std::optional<Json> stored = storedSchedule(id);
    if (!stored)
        return;
    Json schedule = std::move(*stored);
    setLastStatus(schedule, "error", reason);
    schedule["enabled"] = false;
    schedule["status"] = "paused";
    schedule["updated_at"] = m_sources.nowMillis();
    save(schedule);
}

void Scheduler::scheduleDrain()
{
    if (m_drainPending)
        return;
    m_drainPending = true;
    m_drainTimer = std::make_unique<asio::steady_timer>(m_executor, std::chrono::milliseconds(QUEUE_DRAIN_DELAY_MS));
    m_drainTimer->async_wait([this, alive = std::weak_ptr<bool>(m_alive)](const boost::system::error_code& ec) {
        if (!alive.lock())
            return;
        m_drainPending = false;
        if (ec)
            return;
        asio::co_spawn(m_executor, drainQueues(), [](std::exception_ptr failure) {
            if (failure)
                log::error(SCHEDULER_LOG, "queued fire failed: {}", exceptionMessage(failure));
        });
    });
}

asio::awaitable<void> Scheduler::drainQueues()
{
    if (m_isBusy && m_isBusy())
        co_return;
    for (Json schedule : schedules()) {
        std::vector<int64_t> queue = queueOf(schedule);
        if (queue.empty())
            continue;
        if (!isLive(schedule)) {
            setQueue(schedule, {});
            save(schedule);
            continue;
        }
        if (reachedMaxRuns(schedule)) {
            endSchedule(schedule, m_sources.nowMillis());
            save(schedule);
            refresh();
            continue;
        }
        const int64_t occurrence = queue.front();
        queue.erase(queue.begin());
        setQueue(schedule, queue);
        save(schedule);
        co_await fireAndWriteBack(schedule, occurrence, FireFailure::Record, "queued fire failed",
                                  [&](Json& stored, const FireOutcome& outcome) -> bool {
                                      if (outcome.runId)
                                          stored["last_run_id"] = *outcome.runId;
                                      stored["last_run_at"] = m_sources.nowMillis();
                                      if (outcome.failure)
                                          setLastStatus(stored, "error", *outcome.failure);
                                      else
                                          setLastStatus(stored, outcome.runId ? "running" : "skipped");
                                      if (outcome.runId)
                                          stored["run_count"] = runCount(stored) + 1;
                                      if (reachedMaxRuns(stored))
                                          endSchedule(stored, m_sources.nowMillis());
                                      return true;
                                  });
        refresh();
        co_return;
    }
}

// ---- Timer

void Scheduler::start()
{
    if (m_tickTimer)
        return;
    m_tickTimer = std::make_unique<asio::steady_timer>(m_executor);
    asio::co_spawn(m_executor, tickLoop(), [](std::exception_ptr failure) {
        if (failure)
            log::error(SCHEDULER_LOG, "the tick loop ended: {}", exceptionMessage(failure));
    });
}

asio::awaitable<void> Scheduler::tickLoop()
{
    std::weak_ptr<bool> alive = m_alive;
    while (alive.lock() && m_tickTimer) {
        try {
            co_await tick();
        } catch (...) {
            // Storage errors end this tick only; the next one retries.
            log::error(SCHEDULER_LOG, "tick failed: {}", exceptionMessage(std::current_exception()));
        }
        if (!alive.lock() || !m_tickTimer)
            co_return;
        m_tickTimer->expires_after(std::chrono::milliseconds(TICK_PERIOD_MS));
        auto [ec] = co_await m_tickTimer->async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
    }
}

void Scheduler::stop()
{
    if (m_tickTimer)
        m_tickTimer->cancel();
    if (m_drainTimer)
        m_drainTimer->cancel();
    m_tickTimer.reset();
    m_drainTimer.reset();
    m_drainPending = false;
    // Callbacks still queued see the old token expire and touch nothing.
    m_alive = std::make_shared<bool>(true);
}

} // namespace zornes::schedules
