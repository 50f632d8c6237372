#include "core/schedules/scheduler.hpp"

#include "core/foundation/exception_text.hpp"
#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/result.hpp"
#include "core/schedules/recurrence.hpp"
#include "core/schedules/schedule_checks.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zornes::schedules {

namespace asio = boost::asio;

namespace {

constexpr const char* SCHEDULER_LOG = "[scheduler]";
constexpr int64_t DAY_MS = 86'400'000;
constexpr size_t NAME_LIMIT = 80;
/// How far "run_latest" walks the missed fire times to find the last one.
constexpr int LATEST_SCAN_LIMIT = 100'000;
inline constexpr const char* NEVER_FIRES_TEXT =
    "This recurrence never fires — pick a time in the future, a later end date or more runs.";

template <class T>
T valueOrThrow(Result<T> result)
{
    if (result.has_error())
        throw CoreError(result.error());
    return std::move(*result);
}

void valueOrThrow(Result<void> result)
{
    if (result.has_error())
        throw CoreError(result.error());
}

/// A name cut to 80 characters without splitting a UTF-8 sequence.
std::string cutName(const std::string& text)
{
    if (text.size() <= NAME_LIMIT)
        return text;
    size_t end = NAME_LIMIT;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

int64_t runCount(const Json& schedule)
{
    return integerField(schedule, "run_count").value_or(0);
}

int64_t nextRunOf(const Json& schedule)
{
    return integerField(schedule, "next_run_at").value_or(0);
}

std::string zoneOf(const Json& schedule)
{
    return textOr(schedule, "timezone", "UTC");
}

/// The creation form of a recurrence: a bounded interval, a recent start, days in range.
Json normaliseRecurrence(Json rec, int64_t now)
{
    if (!rec.is_object())
        throw CoreError("bad_request", "`recurrence` object is required");
    if (textOr(rec, "kind") == "interval") {
        auto interval = numberField(rec, "interval_ms");
        if (!interval || *interval < MIN_INTERVAL_MS)
            rec["interval_ms"] = MIN_INTERVAL_MS;
    }
    auto start = numberField(rec, "start_at");
    if (!start || *start < static_cast<double>(now - 365 * DAY_MS))
        rec["start_at"] = now;
    if (auto day = numberField(rec, "day_of_month"))
        rec["day_of_month"] = std::clamp<int64_t>(clampedInteger(std::floor(*day)), 1, 31);
    if (rec.contains("days_of_week") && rec["days_of_week"].is_array()) {
        Json days = Json::array();
        for (const Json& day : rec["days_of_week"]) {
            if (!day.is_number())
                continue;
            int64_t value = ((clampedInteger(day) % 7) + 7) % 7;
            if (std::find(days.begin(), days.end(), Json(value)) == days.end())
                days.push_back(value);
        }
        rec["days_of_week"] = std::move(days);
    }
    return rec;
}

void requireKnownKind(const Json& rec)
{
    if (auto problem = recurrenceProblem(rec))
        throw CoreError("bad_request", *problem);
}

Json defaultReplay(const Json& given)
{
    Json replay = given.is_object() ? given : Json::object();
    if (!replay.contains("strategy"))
        replay["strategy"] = "current_routing";
    if (!replay.contains("conflict_policy"))
        replay["conflict_policy"] = "skip_if_running";
    if (!replay.contains("notify"))
        replay["notify"] = true;
    if (!replay.contains("catchup_policy"))
        replay["catchup_policy"] = "skip";
    return replay;
}

std::vector<int64_t> queueOf(const Json& schedule)
{
    std::vector<int64_t> queue;
    for (const Json& at : listAt(schedule, "queued_occurrences"))
        if (at.is_number())
            queue.push_back(clampedInteger(at));
    return queue;
}

void setQueue(Json& schedule, const std::vector<int64_t>& queue)
{
    schedule["queued_occurrences"] = queue;
}

bool isLive(const Json& schedule)
{
    return flagField(schedule, "enabled") && textOr(schedule, "status") != "ended";
}

/// The schedule has made every run its `max_runs` allows.
bool reachedMaxRuns(const Json& schedule)
{
    auto maxRuns = numberField(objectAt(schedule, "recurrence"), "max_runs");
    return maxRuns && static_cast<double>(runCount(schedule)) >= *maxRuns;
}

std::string maxRunsReachedText(const Json& schedule)
{
    const int64_t runs = runCount(schedule);
    return "Schedule \"" + textOr(schedule, "name") + "\" has already made its " + std::to_string(runs) + " run" +
           (runs == 1 ? "" : "s") + ".";
}

/// No fire time is left: nothing more fires, and queued occurrences go.
void endSchedule(Json& schedule, int64_t now)
{
    schedule["status"] = "ended";
    schedule["next_run_at"] = 0;
    if (schedule.contains("queued_occurrences"))
        setQueue(schedule, {});
    schedule["updated_at"] = now;
}

/// `last_status`, with `last_error` kept only beside an error.
void setLastStatus(Json& schedule, const std::string& status, const std::string& reason = {})
{
    schedule["last_status"] = status;
    if (reason.empty())
        schedule.erase("last_error");
    else
        schedule["last_error"] = reason;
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

// ---- Operations

Json Scheduler::createSchedule(const Json& input)
{
    const int64_t now = m_sources.nowMillis();
    std::string zone = textOr(input, "timezone");
    if (zone.empty())
        zone = userTimeZone();
    if (!isValidTimeZone(zone))
        throw CoreError("bad_request", invalidTimeZoneText(zone));
    const bool enabled = boolField(input, "enabled").value_or(true);
    Json recurrence = normaliseRecurrence(input.value("recurrence", Json(nullptr)), now);
    requireKnownKind(recurrence);

    auto next = nextRunAt(recurrence, zone, now, 0);
    // A schedule that could never fire is refused rather than stored dead.
    if (!next)
        throw CoreError("bad_request", NEVER_FIRES_TEXT);

    std::string name = textOr(input, "name");
    if (name.empty())
        name = textOr(input, "source_prompt");
    Json record = {
        {"schedule_id", "sch_" + toBase36(static_cast<uint64_t>(now)) + "_" + randomBase36(m_sources, 8)},
        {"source_run_id", textOr(input, "source_run_id")},
        {"source_prompt", textOr(input, "source_prompt")},
    };
    if (auto model = textField(input, "source_model_id"))
        record["source_model_id"] = *model;
    record["name"] = cutName(name);
    record["enabled"] = enabled;
    record["status"] = enabled ? "enabled" : "paused";
    record["created_at"] = now;
    record["updated_at"] = now;
    record["timezone"] = zone;
    record["recurrence"] = std::move(recurrence);
    record["replay"] = defaultReplay(input.value("replay", Json(nullptr)));
    record["next_run_at"] = *next;
    record["run_count"] = 0;
    save(record);
    refresh();
    return record;
}

Json Scheduler::updateSchedule(const std::string& id, Json changes)
{
    Json schedule = requireSchedule(id);
    if (!changes.is_object())
        changes = Json::object();
    if (changes.contains("timezone") && !isValidTimeZone(textOr(changes, "timezone")))
        throw CoreError("bad_request", invalidTimeZoneText(textOr(changes, "timezone")));
    if (changes.contains("recurrence"))
        requireKnownKind(changes["recurrence"]);
    for (auto& [key, value] : changes.items())
        if (key != "schedule_id")
            schedule[key] = value;
    const int64_t now = m_sources.nowMillis();
    schedule["updated_at"] = now;
    // The fire time depends on the zone as much as on the recurrence.
    if (changes.contains("recurrence") || changes.contains("timezone")) {
        auto next = nextRunAt(schedule["recurrence"], zoneOf(schedule), now, runCount(schedule));
        schedule["next_run_at"] = next.value_or(0);
        if (!next)
            schedule["status"] = "ended";
        else if (textOr(schedule, "status") == "ended")
            schedule["status"] = flagField(schedule, "enabled") ? "enabled" : "paused";
    }
    if (auto enabled = boolField(changes, "enabled")) {
        if (!*enabled)
            schedule["status"] = "paused";
        else if (textOr(schedule, "status") == "paused")
            schedule["status"] = "enabled";
    }
    save(schedule);
    refresh();
    return schedule;
}

Json Scheduler::pauseSchedule(const std::string& id)
{
    return updateSchedule(id, Json{{"enabled", false}});
}

Json Scheduler::resumeSchedule(const std::string& id)
{
    auto stored = valueOrThrow(m_storage.getSchedule(Json(id)));
    if (!stored)
        return nullptr;
    auto next = nextRunAt(stored->value("recurrence", Json::object()), zoneOf(*stored), m_sources.nowMillis(),
                          runCount(*stored));
    return updateSchedule(id, Json{{"enabled", true}, {"next_run_at", next.value_or(0)}, {"status", next ? "enabled" : "ended"}});
}

void Scheduler::deleteSchedule(const std::string& id)
{
    valueOrThrow(m_storage.deleteSchedule(Json(id)));
    refresh();
}

asio::awaitable<std::optional<std::string>> Scheduler::fire(const Json& schedule, int64_t occurrenceAt)
{
    if (!m_replay)
        throw CoreError("not_ready", NO_REPLAY_TEXT);
    co_return co_await m_replay(replayRequestFor(schedule, occurrenceAt));
}

asio::awaitable<std::optional<std::string>> Scheduler::runNow(std::string id)
{
    if (!m_replay)
        throw CoreError("not_ready", NO_REPLAY_TEXT);
    Json schedule = requireSchedule(id);
    const int64_t now = m_sources.nowMillis();
    if (reachedMaxRuns(schedule)) {
        endSchedule(schedule, now);
        save(schedule);
        refresh();
        throw CoreError("rejected", maxRunsReachedText(schedule));
    }
    std::optional<std::string> runId = co_await fire(schedule, now);
    // The run may have ended, or the schedule been deleted, meanwhile: work on the stored record.
    std::optional<Json> stored = runId ? storedSchedule(id) : std::nullopt;
    if (stored) {
        schedule = *stored;
        schedule["last_run_id"] = *runId;
        schedule["last_run_at"] = now;
        setLastStatus(schedule, "running");
        schedule["run_count"] = runCount(schedule) + 1;
        schedule["updated_at"] = m_sources.nowMillis();
        if (reachedMaxRuns(schedule))
            endSchedule(schedule, m_sources.nowMillis());
        save(schedule);
        refresh();
    }
    co_return runId;
}

void Scheduler::recordRunOutcome(const std::string& id, const std::string& status,
                                 const std::optional<std::string>& runId)
{
    try {
        auto stored = valueOrThrow(m_storage.getSchedule(Json(id)));
        if (!stored)
            return;
        Json schedule = *stored;
        setLastStatus(schedule, status);
        if (runId)
            schedule["last_run_id"] = *runId;
        schedule["updated_at"] = m_sources.nowMillis();
        save(schedule);
        refresh();
    } catch (const std::exception& e) {
        log::error(SCHEDULER_LOG, "recordRunOutcome failed: {}", e.what());
    }
}

// ---- Tick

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
    std::optional<std::string> runId;
    std::optional<std::string> failure;
    try {
        runId = co_await fire(schedule, due);
    } catch (...) {
        failure = exceptionMessage(std::current_exception());
        log::error(SCHEDULER_LOG, "schedule {} fire failed: {}", id, *failure);
    }
    // Deleted while its run was starting: nothing is written back.
    std::optional<Json> stored = storedSchedule(id);
    if (!stored)
        co_return false;
    schedule = std::move(*stored);
    if (failure) {
        setLastStatus(schedule, "error", *failure);
    } else if (runId) {
        schedule["last_run_id"] = *runId;
        setLastStatus(schedule, "running");
        schedule["run_count"] = runCount(schedule) + 1;
        if (schedule.value("recurrence", Json::object()).contains("max_runs"))
            advance(schedule, due);
    } else {
        // The run lifecycle started nothing: a run is in flight after all.
        holdForConflict(schedule, due);
    }
    save(schedule);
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
        const std::string id = textOr(schedule, "schedule_id");
        const int64_t occurrence = queue.front();
        queue.erase(queue.begin());
        setQueue(schedule, queue);
        save(schedule);
        std::optional<std::string> runId;
        std::optional<std::string> failure;
        try {
            runId = co_await fire(schedule, occurrence);
        } catch (...) {
            failure = exceptionMessage(std::current_exception());
            log::error(SCHEDULER_LOG, "queued fire failed: {}", *failure);
        }
        // Deleted while its run was starting: nothing is written back.
        std::optional<Json> stored = storedSchedule(id);
        if (!stored) {
            refresh();
            co_return;
        }
        schedule = std::move(*stored);
        if (runId)
            schedule["last_run_id"] = *runId;
        schedule["last_run_at"] = m_sources.nowMillis();
        if (failure)
            setLastStatus(schedule, "error", *failure);
        else
            setLastStatus(schedule, runId ? "running" : "skipped");
        if (runId)
            schedule["run_count"] = runCount(schedule) + 1;
        if (reachedMaxRuns(schedule))
            endSchedule(schedule, m_sources.nowMillis());
        save(schedule);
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
