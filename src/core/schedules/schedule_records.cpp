#include "core/schedules/schedule_records.hpp"

#include "core/foundation/json_fields.hpp"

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

} // namespace zornes::schedules
