#include "core/schedules/schedule_records.hpp"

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
        if ((x == 0) != (y == 0))
            return y == 0;
        return x < y;
    });
    return schedules;
}

} // namespace zornes::schedules
