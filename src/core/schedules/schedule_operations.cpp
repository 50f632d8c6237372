// The schedule operations the page and the bridge call: create, edit, pause,
// resume, delete, run now, and the outcome of a scheduled run. Core thread only.

#include "core/schedules/scheduler.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/runs/value_or_throw.hpp"
#include "core/schedules/recurrence.hpp"
#include "core/schedules/schedule_checks.hpp"

#include <algorithm>
#include <cmath>

namespace zornes::schedules {

namespace asio = boost::asio;
using runs::valueOrThrow;

namespace {

constexpr int64_t DAY_MS = 86'400'000;
// Counted in bytes, so a name with multi-byte characters holds fewer of them.
constexpr size_t NAME_LIMIT = 80;
inline constexpr const char* NEVER_FIRES_TEXT =
    "This recurrence never fires — pick a time in the future, a later end date or more runs.";

/// A name cut to 80 characters without splitting a UTF-8 sequence.
std::string cutName(const std::string& text)
{
    if (text.size() <= NAME_LIMIT)
        return text;
    size_t end = NAME_LIMIT;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to the start of one.
    // With 79 ASCII letters and a two-byte letter, byte 80 is a continuation, the cut falls to 79
    // and the last letter goes whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

/// The creation form of a recurrence: a bounded interval, a recent start, days in range.
Json normaliseRecurrence(Json rec, int64_t now)
{
    if (!rec.is_object())
        throw CoreError("bad_request", "`recurrence` object is required");
    if (textOr(rec, "kind") == "interval") {
        // A missing or short interval is raised to the minimum: 60,000 ms becomes 300,000. An
        // overlong one is left as it is for the range check to refuse.
        auto interval = numberField(rec, "interval_ms");
        if (!interval || *interval < MIN_INTERVAL_MS)
            rec["interval_ms"] = MIN_INTERVAL_MS;
    }
    auto start = numberField(rec, "start_at");
    // A start that is missing or more than 365 days back becomes the present.
    if (!start || *start < static_cast<double>(now - 365 * DAY_MS))
        rec["start_at"] = now;
    // Rounded down before clamping: 31.9 gives 31, 0 gives 1 and 45 gives 31.
    if (auto day = numberField(rec, "day_of_month"))
        rec["day_of_month"] = std::clamp<int64_t>(clampedInteger(std::floor(*day)), 1, 31);
    if (rec.contains("days_of_week") && rec["days_of_week"].is_array()) {
        Json days = Json::array();
        for (const Json& day : rec["days_of_week"]) {
            if (!day.is_number())
                continue;
            // The remainder keeps the sign of its left side in C++, hence the second step: -1
            // gives -1, then 6. A 7 gives 0, so a list holding both 7 and 0 keeps a single 0.
            int64_t value = ((clampedInteger(day) % 7) + 7) % 7;
            if (std::find(days.begin(), days.end(), Json(value)) == days.end())
                days.push_back(value);
        }
        rec["days_of_week"] = std::move(days);
    }
    return rec;
}

// Raises the first problem found as "bad_request". It covers the shape and the numeric ranges as
// well as the kind.
void requireKnownKind(const Json& rec)
{
    if (auto problem = recurrenceProblem(rec))
        throw CoreError("bad_request", *problem);
}

// Fills in only the keys that are absent, so a given value stays even when it is null. Anything
// but an object yields all the defaults.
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

std::string maxRunsReachedText(const Json& schedule)
{
    const int64_t runs = runCount(schedule);
    return "Schedule \"" + textOr(schedule, "name") + "\" has already made its " + std::to_string(runs) + " run" +
           (runs == 1 ? "" : "s") + ".";
}

} // namespace

// Settles the zone before the recurrence, because the fire time needs both, and builds the record
// only once a fire time is known. Nothing is stored when a check throws.
Json Scheduler::createSchedule(const Json& input)
{
    // Read once, so the id, both timestamps, a defaulted start and the search for the fire time
    // share one instant.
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

// Checks the changes first and merges them afterwards, so a refused edit never reaches storage.
// The merge is shallow: a given `recurrence` or `replay` replaces the stored object whole, and
// keys it leaves out are gone.
Json Scheduler::updateSchedule(const std::string& id, Json changes)
{
    Json schedule = requireSchedule(id);
    if (!changes.is_object())
        changes = Json::object();
    if (changes.contains("timezone") && !isValidTimeZone(textOr(changes, "timezone")))
        throw CoreError("bad_request", invalidTimeZoneText(textOr(changes, "timezone")));
    if (changes.contains("recurrence"))
        requireKnownKind(changes["recurrence"]);
    // The id is skipped, so an edit cannot turn the record into another schedule.
    for (auto& [key, value] : changes.items())
        if (key != "schedule_id")
            schedule[key] = value;
    const int64_t now = m_sources.nowMillis();
    schedule["updated_at"] = now;
    // The fire time depends on the zone as much as on the recurrence.
    if (changes.contains("recurrence") || changes.contains("timezone")) {
        auto next = nextRunAt(schedule["recurrence"], zoneOf(schedule), now, runCount(schedule));
        // Zero stands for no fire time, and sorting by next run puts such records last.
        schedule["next_run_at"] = next.value_or(0);
        // An edit can end a schedule or bring an ended one back. The revived one takes its status
        // from the merged `enabled` flag, so a switched-off schedule returns as paused.
        if (!next)
            schedule["status"] = "ended";
        else if (textOr(schedule, "status") == "ended")
            schedule["status"] = flagField(schedule, "enabled") ? "enabled" : "paused";
    }
    // Runs after the fire time is settled. Switching on lifts only a paused status, so a schedule
    // that was just found to have no fire time stays ended.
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

// An unknown id gives null rather than an error. The fire time is computed again from the present,
// since the stored one may have passed during the pause.
Json Scheduler::resumeSchedule(const std::string& id)
{
    auto stored = storedSchedule(id);
    if (!stored)
        return nullptr;
    auto next = nextRunAt(stored->value("recurrence", Json::object()), zoneOf(*stored), m_sources.nowMillis(),
                          runCount(*stored));
    // These changes name neither zone nor recurrence, so updateSchedule keeps the fire time given
    // here. Its `enabled` step leaves "ended" alone, so a schedule with nothing left to fire is
    // not shown as enabled.
    return updateSchedule(id, Json{{"enabled", true}, {"next_run_at", next.value_or(0)}, {"status", next ? "enabled" : "ended"}});
}

void Scheduler::deleteSchedule(const std::string& id)
{
    valueOrThrow(m_storage.deleteSchedule(Json(id)));
    refresh();
}

// The id is taken by value because the coroutine may outlive the caller's string.
asio::awaitable<std::optional<std::string>> Scheduler::runNow(std::string id)
{
    if (!m_replay)
        throw CoreError("not_ready", NO_REPLAY_TEXT);
    Json schedule = requireSchedule(id);
    const int64_t now = m_sources.nowMillis();
    // The ended state is saved before the throw, so the record is corrected even though the
    // request is refused.
    if (reachedMaxRuns(schedule)) {
        endSchedule(schedule, now);
        save(schedule);
        refresh();
        throw CoreError("rejected", maxRunsReachedText(schedule));
    }
    // The callback's references point into this coroutine's frame, which stays alive while the
    // call is awaited. The callback edits the record it is handed, not the copy read above, which
    // may be out of date after the wait.
    FireOutcome fired = co_await fireAndWriteBack(schedule, now, FireFailure::Propagate, {},
                                                  [&](Json& stored, const FireOutcome& outcome) -> bool {
                                                      // Without a run id nothing started, so the record is
                                                      // left unedited and the run is not counted.
                                                      if (!outcome.runId)
                                                          return false;
                                                      stored["last_run_id"] = *outcome.runId;
                                                      // The time of the request, taken before the wait,
                                                      // whereas `updated_at` below is read afresh.
                                                      stored["last_run_at"] = now;
                                                      setLastStatus(stored, "running");
                                                      stored["run_count"] = runCount(stored) + 1;
                                                      stored["updated_at"] = m_sources.nowMillis();
                                                      // Tested after the count is raised: with `max_runs`
                                                      // 3 and two runs made, this run brings the count to
                                                      // 3 and ends the schedule at once.
                                                      if (reachedMaxRuns(stored))
                                                          endSchedule(stored, m_sources.nowMillis());
                                                      return true;
                                                  });
    if (fired.written == WriteBack::Saved)
        refresh();
    co_return fired.runId;
}

// Reports from the run lifecycle arrive here. A schedule deleted during its run is passed over,
// and a failure is logged instead of thrown, so it cannot disturb the code that is finishing the
// run.
void Scheduler::recordRunOutcome(const std::string& id, const std::string& status,
                                 const std::optional<std::string>& runId)
{
    try {
        auto stored = storedSchedule(id);
        if (!stored)
            return;
        Json schedule = *stored;
        // No reason is passed, so an earlier `last_error` is removed whatever the status is.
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

} // namespace zornes::schedules
