/*
 * Reads and edits a schedule held as JSON, with defaults for missing fields so that callers need
 * not test for them. The readers supply the policies, the sort order and the request for a run.
 * The edits touch only the record in memory, and saving it is left to the caller.
 */
#include "core/schedules/schedule_records.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/json_fields.hpp"

#include <algorithm>

namespace zornes::schedules {

ScheduleReplayRequest replayRequestFor(const Json& schedule, int64_t occurrenceAt)
{
    const Json& replay = objectAt(schedule, "replay");
    ScheduleReplayRequest request;
    request.scheduleId = textOr(schedule, "schedule_id");
    request.occurrenceAt = occurrenceAt;
    request.sourceRunId = textOr(schedule, "source_run_id");
    request.prompt = textOr(schedule, "source_prompt");
    request.modelStrategy = textOr(replay, "strategy", "current_routing");
    request.sourceModelId = textField(schedule, "source_model_id");
    request.scheduleName = textOr(schedule, "name");
    request.notify = flagField(replay, "notify");
    return request;
}

std::string catchupPolicy(const Json& schedule)
{
    return textOr(objectAt(schedule, "replay"), "catchup_policy", "skip");
}

std::string conflictPolicy(const Json& schedule)
{
    return textOr(objectAt(schedule, "replay"), "conflict_policy", "skip_if_running");
}

std::vector<Json> sortedByNextRun(std::vector<Json> schedules)
{
    std::stable_sort(schedules.begin(), schedules.end(), [](const Json& a, const Json& b) {
        const int64_t x = integerField(a, "next_run_at").value_or(0);
        const int64_t y = integerField(b, "next_run_at").value_or(0);
        // When just one side has no fire time, the other goes first. Times 0, 500 and 200
        // therefore come out as 200, 500, 0, where a plain comparison would put 0 in front.
        if ((x == 0) != (y == 0))
            return y == 0;
        return x < y;
    });
    return schedules;
}

int64_t runCount(const Json& schedule)
{
    return integerField(schedule, "run_count").value_or(0);
}

std::string zoneOf(const Json& schedule)
{
    return textOr(schedule, "timezone", "UTC");
}

std::vector<int64_t> queueOf(const Json& schedule)
{
    std::vector<int64_t> queue;
    // Entries that are not numbers are dropped, and the rest keep their order.
    for (const Json& at : listAt(schedule, "queued_occurrences"))
        if (at.is_number())
            queue.push_back(clampedInteger(at));
    return queue;
}

void setQueue(Json& schedule, const std::vector<int64_t>& queue)
{
    schedule["queued_occurrences"] = queue;
}

bool reachedMaxRuns(const Json& schedule)
{
    auto maxRuns = numberField(objectAt(schedule, "recurrence"), "max_runs");
    // Without a numeric `max_runs` the limit is never reached. With 3, two runs leave the schedule
    // open and the third closes it.
    return maxRuns && static_cast<double>(runCount(schedule)) >= *maxRuns;
}

void endSchedule(Json& schedule, int64_t now)
{
    schedule["status"] = "ended";
    schedule["next_run_at"] = 0;
    // Emptied only where it exists, so a record without a queue does not gain the key.
    if (schedule.contains("queued_occurrences"))
        setQueue(schedule, {});
    schedule["updated_at"] = now;
}

void setLastStatus(Json& schedule, const std::string& status, const std::string& reason)
{
    schedule["last_status"] = status;
    // The key is removed rather than left empty, so an old error does not outlast the next status.
    if (reason.empty())
        schedule.erase("last_error");
    else
        schedule["last_error"] = reason;
}

} // namespace zornes::schedules
