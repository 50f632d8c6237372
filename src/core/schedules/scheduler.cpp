// The scheduler's own records and listeners, and the one way an occurrence is
// fired: fire, re-read the stored schedule, write the outcome back. The
// operations are in schedule_operations.cpp, the tick and its timer in
// scheduler_tick.cpp. Core thread only.

#include "core/schedules/scheduler.hpp"

#include "core/foundation/exception_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/runs/value_or_throw.hpp"
#include "core/schedules/recurrence.hpp"

namespace zornes::schedules {

namespace asio = boost::asio;
using runs::valueOrThrow;

Scheduler::Scheduler(asio::any_io_executor executor, storage::StorageService& storage, Sources sources)
    : m_executor(std::move(executor)), m_storage(storage), m_sources(std::move(sources))
{
}

Scheduler::~Scheduler()
{
    stop();
}

// ---- Records

Json Scheduler::requireSchedule(const std::string& id)
{
    auto stored = valueOrThrow(m_storage.getSchedule(Json(id)));
    if (!stored)
        throw CoreError("not_found", "Schedule " + id + " not found");
    return *stored;
}

std::optional<Json> Scheduler::storedSchedule(const std::string& id)
{
    return valueOrThrow(m_storage.getSchedule(Json(id)));
}

void Scheduler::save(const Json& schedule)
{
    valueOrThrow(m_storage.saveSchedule(schedule));
}

std::vector<Json> Scheduler::schedules()
{
    return valueOrThrow(m_storage.getSchedules());
}

void Scheduler::refresh()
{
    if (m_listeners.empty())
        return;
    std::vector<Json> all = schedules();
    // A listener may unsubscribe while it is told.
    auto listeners = m_listeners;
    for (auto& [key, listener] : listeners) {
        try {
            listener(all);
        } catch (const std::exception& e) {
            log::error(SCHEDULER_LOG, "subscriber threw: {}", e.what());
        }
    }
}

std::function<void()> Scheduler::subscribe(ScheduleListener listener)
{
    const int key = m_nextListener++;
    m_listeners.emplace(key, listener);
    try {
        listener(schedules());
    } catch (const std::exception& e) {
        log::error(SCHEDULER_LOG, "subscriber threw: {}", e.what());
    }
    return [this, key, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.lock())
            m_listeners.erase(key);
    };
}

void Scheduler::advance(Json& schedule, int64_t from)
{
    auto next = nextRunAt(schedule.value("recurrence", Json::object()), zoneOf(schedule), from, runCount(schedule));
    if (next) {
        schedule["next_run_at"] = *next;
    } else {
        schedule["status"] = "ended";
        schedule["next_run_at"] = 0;
    }
    schedule["updated_at"] = m_sources.nowMillis();
}

// ---- Firing

asio::awaitable<std::optional<std::string>> Scheduler::fire(const Json& schedule, int64_t occurrenceAt)
{
    if (!m_replay)
        throw CoreError("not_ready", NO_REPLAY_TEXT);
    co_return co_await m_replay(replayRequestFor(schedule, occurrenceAt));
}

asio::awaitable<Scheduler::FireOutcome> Scheduler::fireAndWriteBack(const Json& schedule, int64_t occurrenceAt,
                                                                    FireFailure failures, std::string failureLog,
                                                                    std::function<bool(Json&, const FireOutcome&)> update)
{
    const std::string id = textOr(schedule, "schedule_id");
    FireOutcome outcome;
    if (failures == FireFailure::Propagate) {
        outcome.runId = co_await fire(schedule, occurrenceAt);
    } else {
        try {
            outcome.runId = co_await fire(schedule, occurrenceAt);
        } catch (...) {
            outcome.failure = exceptionMessage(std::current_exception());
            log::error(SCHEDULER_LOG, "{}: {}", failureLog, *outcome.failure);
        }
    }
    // The run may have ended, or the schedule been edited, meanwhile: work on the stored record.
    // Deleted while its run was starting: nothing is written back.
    std::optional<Json> stored = storedSchedule(id);
    if (!stored)
        co_return outcome;
    outcome.written = WriteBack::Unchanged;
    if (update(*stored, outcome)) {
        save(*stored);
        outcome.written = WriteBack::Saved;
    }
    co_return outcome;
}

} // namespace zornes::schedules
