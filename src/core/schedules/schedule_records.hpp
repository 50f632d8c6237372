#pragma once
// The scheduler's records: the stored `ScheduleRecord` stays JSON (snake_case
// keys, unknown fields kept), read through these helpers; and the
// `ScheduleReplayRequest` the scheduler hands the run lifecycle for one
// occurrence; and the small edits the scheduler makes to a stored record.
// Plain values; any thread.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zornes::schedules {

struct ScheduleReplayRequest {
    std::string scheduleId;
    int64_t occurrenceAt = 0;
    std::string sourceRunId;
    /// The source prompt.
    std::string prompt;
    /// The replay strategy: "current_routing", "original" or "auto".
    std::string modelStrategy = "current_routing";
    std::optional<std::string> sourceModelId;
    std::string scheduleName;
    bool notify = false;
};

/// The request for firing `schedule` at `occurrenceAt`.
ScheduleReplayRequest replayRequestFor(const Json& schedule, int64_t occurrenceAt);

/// The schedule's `catchup_policy`, "skip" when missing.
std::string catchupPolicy(const Json& schedule);
/// The schedule's `conflict_policy`, "skip_if_running" when missing.
std::string conflictPolicy(const Json& schedule);

/// The schedule's `run_count`, 0 when missing.
int64_t runCount(const Json& schedule);
/// The schedule's `timezone`, "UTC" when missing.
std::string zoneOf(const Json& schedule);
/// The schedule's queued occurrences, in the order they fire.
std::vector<int64_t> queueOf(const Json& schedule);
void setQueue(Json& schedule, const std::vector<int64_t>& queue);
/// The schedule has made every run its `max_runs` allows.
bool reachedMaxRuns(const Json& schedule);
/// No fire time is left: nothing more fires, and queued occurrences go.
void endSchedule(Json& schedule, int64_t now);
/// `last_status`, with `last_error` kept only beside an error.
void setLastStatus(Json& schedule, const std::string& status, const std::string& reason = {});

/// The schedules by `next_run_at` ascending, those without one (0 or missing) last; stable.
std::vector<Json> sortedByNextRun(std::vector<Json> schedules);

} // namespace zornes::schedules
