// The schedule methods of the bridge: listing the stored schedules, creating
// one from a stored run (with the recurrence checks an agent is told about),
// pausing, resuming and deleting one, and firing one now. They act through
// the scheduler, as the schedule views do.
#include "core/bridge/methods/agent_bridge_methods.hpp"

#include "core/bridge/bridge_params.hpp"
#include "core/bridge/methods/bridge_text.hpp"
#include "core/bridge/methods/method_groups.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/runs/value_or_throw.hpp"
#include "core/schedules/schedule_records.hpp"
#include "core/schedules/scheduler.hpp"

#include <algorithm>
#include <cctype>

namespace zornes::bridge {

namespace asio = boost::asio;

namespace {

constexpr int64_t SCHEDULE_PROMPT_LENGTH = 280;
constexpr int64_t SCHEDULE_NAME_LENGTH = 80;
constexpr double MIN_INTERVAL_MS = 300'000;
const std::vector<std::string> STRATEGIES = {"original", "current_routing", "auto"};
const std::vector<std::string> CONFLICT_POLICIES = {"skip_if_running", "queue", "replace"};
const std::vector<std::string> KINDS = {"once", "daily", "weekly", "monthly", "interval"};

// ---- Summaries

/// The stored value, or null when missing.
Json orNull(const Json& record, const char* key)
{
    auto it = record.find(key);
    return it == record.end() ? Json(nullptr) : *it;
}

/// `ScheduleSummary` of a stored `ScheduleRecord`.
Json scheduleSummary(const Json& record)
{
    const int64_t next = integerField(record, "next_run_at").value_or(0);
    return Json{{"id", orNull(record, "schedule_id")},
                {"name", orNull(record, "name")},
                {"status", orNull(record, "status")},
                {"enabled", orNull(record, "enabled")},
                {"sourceRunId", orNull(record, "source_run_id")},
                {"prompt", shortenText(textOr(record, "source_prompt"), SCHEDULE_PROMPT_LENGTH)},
                {"recurrence", orNull(record, "recurrence")},
                {"timezone", orNull(record, "timezone")},
                {"nextRunAt", next == 0 ? Json(nullptr) : Json(next)},
                {"lastRunAt", orNull(record, "last_run_at")},
                {"lastRunId", orNull(record, "last_run_id")},
                {"lastStatus", orNull(record, "last_status")},
                {"runCount", integerField(record, "run_count").value_or(0)}};
}

// ---- Checks

std::string joinedKinds()
{
    std::string out;
    for (const auto& kind : KINDS)
        out += (out.empty() ? "" : ", ") + kind;
    return out;
}

bool isClockTime(const Json& value)
{
    if (!value.is_string())
        return false;
    const std::string& text = value.get_ref<const std::string&>();
    auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(text[i])) != 0; };
    return text.size() == 5 && digit(0) && digit(1) && text[2] == ':' && digit(3) && digit(4);
}

/// The recurrence checks an agent is told about; the scheduler normalises everything else.
void checkRecurrence(const Json& params)
{
    auto it = params.find("recurrence");
    if (it == params.end() || !it->is_object())
        throw AgentBridgeError("bad_request", "`recurrence` object is required");
    const Json& recurrence = *it;
    const std::string kind = textOr(recurrence, "kind");
    if (std::find(KINDS.begin(), KINDS.end(), kind) == KINDS.end())
        throw AgentBridgeError("bad_request", "recurrence.kind must be one of: " + joinedKinds());
    if ((kind == "daily" || kind == "weekly" || kind == "monthly") && !isClockTime(orNull(recurrence, "time_of_day")))
        throw AgentBridgeError("bad_request",
                               "recurrence.time_of_day (\"HH:mm\") is required for daily/weekly/monthly");
    if (kind == "weekly") {
        const Json days = orNull(recurrence, "days_of_week");
        if (!days.is_array() || days.empty())
            throw AgentBridgeError("bad_request", "recurrence.days_of_week (0=Sun..6=Sat) is required for weekly");
    }
    if (kind == "interval") {
        const Json interval = orNull(recurrence, "interval_ms");
        if (!interval.is_number() || interval.get<double>() < MIN_INTERVAL_MS)
            throw AgentBridgeError("bad_request", "recurrence.interval_ms must be \xE2\x89\xA5 300000 (5 minutes)");
    }
}

std::string requireScheduleId(const Json& params)
{
    return *readStringParam(params, "scheduleId", {.required = true});
}

/// The stored schedule, else not found ("Schedule").
Json storedSchedule(storage::StorageService& storage, const std::string& id)
{
    auto stored = runs::valueOrThrow(storage.getSchedule(Json(id)));
    if (!stored)
        throw notFound("Schedule", id);
    return *stored;
}

// ---- Methods

Json listSchedules(AgentBridgeMethodDeps& deps, const Json&)
{
    Json list = Json::array();
    for (const Json& schedule : schedules::sortedByNextRun(deps.scheduler.schedules()))
        list.push_back(scheduleSummary(schedule));
    return Json{{"schedules", std::move(list)}};
}

Json createSchedule(AgentBridgeMethodDeps& deps, const Json& params)
{
    const std::string runId = *readStringParam(params, "runId", {.required = true});
    auto name = readStringParam(params, "name", {.max = SCHEDULE_NAME_LENGTH});
    auto timezone = readStringParam(params, "timezone");
    const std::string strategy = readEnumParam(params, "strategy", STRATEGIES).value_or("current_routing");
    const std::string conflict = readEnumParam(params, "conflictPolicy", CONFLICT_POLICIES).value_or("skip_if_running");
    auto run = runs::valueOrThrow(deps.storage.getRun(Json(runId)));
    if (!run)
        throw notFound("Run", runId);
    checkRecurrence(params);

    const std::string prompt = textOr(*run, "prompt");
    Json recurrence = params.at("recurrence");
    if (!recurrence.contains("start_at") || !recurrence["start_at"].is_number())
        recurrence["start_at"] = deps.sources.nowMillis();
    Json input{{"source_run_id", runId},
               {"source_prompt", prompt},
               {"name", name.value_or(js::jsSlice(prompt, 0, SCHEDULE_NAME_LENGTH))}};
    if (timezone)
        input["timezone"] = *timezone;
    input["recurrence"] = std::move(recurrence);
    input["replay"] = Json{{"strategy", strategy}, {"conflict_policy", conflict}, {"notify", true}, {"catchup_policy", "skip"}};
    return scheduleSummary(deps.scheduler.createSchedule(input));
}

Json pauseSchedule(AgentBridgeMethodDeps& deps, const Json& params)
{
    const std::string id = requireScheduleId(params);
    storedSchedule(deps.storage, id);
    deps.scheduler.pauseSchedule(id);
    return scheduleSummary(storedSchedule(deps.storage, id));
}

Json resumeSchedule(AgentBridgeMethodDeps& deps, const Json& params)
{
    const std::string id = requireScheduleId(params);
    storedSchedule(deps.storage, id);
    deps.scheduler.resumeSchedule(id);
    return scheduleSummary(storedSchedule(deps.storage, id));
}

Json deleteSchedule(AgentBridgeMethodDeps& deps, const Json& params)
{
    const std::string id = requireScheduleId(params);
    storedSchedule(deps.storage, id);
    deps.scheduler.deleteSchedule(id);
    return Json{{"deleted", id}};
}

asio::awaitable<Json> runScheduleNow(std::shared_ptr<AgentBridgeMethodDeps> deps, Json params)
{
    const std::string id = requireScheduleId(params);
    storedSchedule(deps->storage, id);
    auto firing = deps->scheduler.runNow(id);
    std::optional<std::string> runId = co_await std::move(firing);
    if (!runId)
        throw AgentBridgeError("busy", "A run is already in flight \xE2\x80\x94 the schedule did not fire.");
    co_return Json{{"scheduleId", id}, {"runId", *runId}};
}

} // namespace

void addScheduleMethods(BridgeMethodTable& table, const std::shared_ptr<AgentBridgeMethodDeps>& deps)
{
    auto add = [&](const std::string& name, ImmediateMethod body) { addImmediate(table, deps, name, body); };
    add("schedule.list", listSchedules);
    add("schedule.create", createSchedule);
    add("schedule.pause", pauseSchedule);
    add("schedule.resume", resumeSchedule);
    add("schedule.delete", deleteSchedule);
    table["schedule.run_now"] = [deps](Json params) { return runScheduleNow(deps, std::move(params)); };
}

} // namespace zornes::bridge
