#include "core/engine/run_types.hpp"

#include "core/foundation/json_fields.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace zornes::engine {

namespace {

const Json& nullJson()
{
    static const Json value = nullptr;
    return value;
}

Json number(double value)
{
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return static_cast<int64_t>(value);
    return value;
}

} // namespace

bool isOutputKind(std::string_view kind)
{
    return std::find(OUTPUT_KINDS.begin(), OUTPUT_KINDS.end(), kind) != OUTPUT_KINDS.end();
}

// ---- Plan and artifact helpers ----------------------------------------------

const TaskPtr* Plan::findTask(std::string_view taskId) const
{
    for (const auto& task : tasks)
        if (task->task_id == taskId)
            return &task;
    return nullptr;
}

const AgentSpec* Plan::agentSpecFor(std::string_view role) const
{
    for (const auto& spec : agent_specs)
        if (spec.role == role)
            return &spec;
    return nullptr;
}

const Json& Plan::meta(std::string_view key) const
{
    if (!metadata.is_object())
        return nullJson();
    auto it = metadata.find(key);
    return it != metadata.end() ? *it : nullJson();
}

Json& Plan::mutableMetadata()
{
    if (!metadata.is_object())
        metadata = Json::object();
    return metadata;
}

const Json& Artifact::meta(std::string_view key) const
{
    if (!metadata.is_object())
        return nullJson();
    auto it = metadata.find(key);
    return it != metadata.end() ? *it : nullJson();
}

Json& Artifact::mutableMetadata()
{
    if (!metadata.is_object())
        metadata = Json::object();
    return metadata;
}

bool Artifact::flag(std::string_view key) const
{
    const Json& value = meta(key);
    return value.is_boolean() && value.get<bool>();
}

bool reserved::isReservedKey(std::string_view key)
{
    return key == MERGE_KEY || key == SYNTHESIS_KEY || key == BASELINE_KEY || key == FORAGE_POOL_KEY
        || key.starts_with(FORAGE_ALLOC_PREFIX);
}

// ---- Blackboard ---------------------------------------------------------------

uint64_t Blackboard::FreshInstance::next()
{
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

void Blackboard::set(const std::string& key, Artifact artifact)
{
    auto it = m_index.find(key);
    if (it != m_index.end()) {
        m_entries[it->second].second = std::move(artifact);
        m_revisions[it->second] = ++m_revision;
        return;
    }
    m_index.emplace(key, m_entries.size());
    m_entries.emplace_back(key, std::move(artifact));
    m_revisions.push_back(++m_revision);
}

const Artifact* Blackboard::get(std::string_view key) const
{
    auto it = m_index.find(std::string(key));
    return it == m_index.end() ? nullptr : &m_entries[it->second].second;
}

Artifact* Blackboard::find(std::string_view key)
{
    auto it = m_index.find(std::string(key));
    if (it == m_index.end())
        return nullptr;
    m_revisions[it->second] = ++m_revision;
    return &m_entries[it->second].second;
}

bool Blackboard::erase(std::string_view key)
{
    auto it = m_index.find(std::string(key));
    if (it == m_index.end())
        return false;
    const auto at = static_cast<std::ptrdiff_t>(it->second);
    m_entries.erase(m_entries.begin() + at);
    m_revisions.erase(m_revisions.begin() + at);
    m_index.clear();
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_index.emplace(m_entries[i].first, i);
    return true;
}

// ---- Task status ---------------------------------------------------------------

std::string_view toString(TaskStatus status)
{
    switch (status) {
    case TaskStatus::Queued: return "queued";
    case TaskStatus::Running: return "running";
    case TaskStatus::Done: return "done";
    case TaskStatus::Failed: return "failed";
    case TaskStatus::Aborted: return "aborted";
    }
    return "queued";
}

std::optional<TaskStatus> parseTaskStatus(std::string_view text)
{
    for (auto status : {TaskStatus::Queued, TaskStatus::Running, TaskStatus::Done, TaskStatus::Failed, TaskStatus::Aborted})
        if (toString(status) == text)
            return status;
    return std::nullopt;
}

// ---- Codecs --------------------------------------------------------------------

Json toJson(const AgentSpec& spec)
{
    return Json{{"role", spec.role}, {"provider", spec.provider}, {"model", spec.model},
        {"max_tokens_per_call", spec.max_tokens_per_call}};
}

AgentSpec agentSpecFromJson(const Json& json)
{
    AgentSpec spec;
    if (!json.is_object())
        return spec;
    spec.role = textOr(json, "role");
    spec.provider = textOr(json, "provider");
    spec.model = textOr(json, "model");
    spec.max_tokens_per_call = integerField(json, "max_tokens_per_call").value_or(spec.max_tokens_per_call);
    return spec;
}

Json toJson(const TaskOutput& output)
{
    Json out{{"kind", output.kind}};
    if (output.schema_id)
        out["schema_id"] = *output.schema_id;
    if (output.max_tokens)
        out["max_tokens"] = *output.max_tokens;
    return out;
}

TaskOutput taskOutputFromJson(const Json& json)
{
    TaskOutput output;
    if (!json.is_object())
        return output;
    output.kind = textOr(json, "kind", "");
    output.schema_id = textField(json, "schema_id");
    output.max_tokens = integerField(json, "max_tokens");
    return output;
}

Json toJson(const TaskInputs& inputs)
{
    Json out = Json::object();
    if (inputs.from_user_prompt)
        out["from_user_prompt"] = *inputs.from_user_prompt;
    if (inputs.from_blackboard)
        out["from_blackboard"] = *inputs.from_blackboard;
    return out;
}

TaskInputs taskInputsFromJson(const Json& json)
{
    TaskInputs inputs;
    if (!json.is_object())
        return inputs;
    inputs.from_user_prompt = boolField(json, "from_user_prompt");
    if (json.contains("from_blackboard") && json["from_blackboard"].is_array())
        inputs.from_blackboard = textList(json, "from_blackboard");
    return inputs;
}

Json toJson(const TaskSpec& task)
{
    Json out{{"task_id", task.task_id}, {"title", task.title}, {"description", task.description},
        {"output", toJson(task.output)}, {"inputs", toJson(task.inputs)},
        {"execution",
            Json{{"agent_role", task.execution.agent_role}, {"priority", task.execution.priority},
                {"allow_markovian", task.execution.allow_markovian}, {"allow_tools", task.execution.allow_tools}}},
        {"stop_condition", Json{{"done_when", task.done_when}}}, {"depends_on", task.depends_on}};
    if (task.model_override)
        out["model_override"] = *task.model_override;
    if (task.temperature)
        out["temperature"] = number(*task.temperature);
    if (task.steering_version)
        out["steering_version"] = *task.steering_version;
    appendExtra(out, task.extra);
    return out;
}

TaskSpec taskSpecFromJson(const Json& json)
{
    TaskSpec task;
    if (!json.is_object())
        return task;
    task.task_id = textOr(json, "task_id");
    task.title = textOr(json, "title");
    task.description = textOr(json, "description");
    task.output = taskOutputFromJson(objectAt(json, "output"));
    task.inputs = taskInputsFromJson(objectAt(json, "inputs"));
    const Json& execution = objectAt(json, "execution");
    if (execution.is_object()) {
        task.execution.agent_role = textOr(execution, "agent_role");
        task.execution.priority = static_cast<int>(integerField(execution, "priority").value_or(task.execution.priority));
        task.execution.allow_markovian = boolField(execution, "allow_markovian").value_or(false);
        task.execution.allow_tools = boolField(execution, "allow_tools").value_or(false);
    }
    const Json& stop = objectAt(json, "stop_condition");
    if (stop.is_object())
        task.done_when = textOr(stop, "done_when", task.done_when);
    task.depends_on = textList(json, "depends_on");
    task.model_override = textField(json, "model_override");
    task.temperature = numberField(json, "temperature");
    task.steering_version = integerField(json, "steering_version");
    task.extra = extraFields(json, {"task_id", "title", "description", "output", "inputs", "execution", "stop_condition",
                                     "depends_on", "model_override", "temperature", "steering_version"});
    return task;
}

Json toJson(const Edge& edge)
{
    return Json{{"from", edge.from}, {"to", edge.to}};
}

Json toJson(const Plan& plan)
{
    Json tasks = Json::array();
    for (const auto& task : plan.tasks)
        tasks.push_back(toJson(*task));
    Json edges = Json::array();
    for (const auto& edge : plan.edges)
        edges.push_back(toJson(edge));
    Json specs = Json::array();
    for (const auto& spec : plan.agent_specs)
        specs.push_back(toJson(spec));
    Json constraints{{"max_agents", plan.constraints.max_agents}};
    if (plan.constraints.max_time_ms)
        constraints["max_time_ms"] = *plan.constraints.max_time_ms;
    Json out{{"run_id", plan.run_id}, {"tasks", tasks}, {"edges", edges}, {"agent_specs", specs},
        {"constraints", constraints}};
    if (plan.metadata.is_object())
        out["metadata"] = plan.metadata;
    appendExtra(out, plan.extra);
    return out;
}

Plan planFromJson(const Json& json)
{
    Plan plan;
    if (!json.is_object())
        return plan;
    plan.run_id = textOr(json, "run_id");
    if (auto it = json.find("tasks"); it != json.end() && it->is_array())
        for (const auto& task : *it)
            plan.tasks.push_back(std::make_shared<TaskSpec>(taskSpecFromJson(task)));
    if (auto it = json.find("edges"); it != json.end() && it->is_array())
        for (const auto& edge : *it)
            if (edge.is_object())
                plan.edges.push_back(Edge{textOr(edge, "from"), textOr(edge, "to")});
    if (auto it = json.find("agent_specs"); it != json.end() && it->is_array())
        for (const auto& spec : *it)
            plan.agent_specs.push_back(agentSpecFromJson(spec));
    const Json& constraints = objectAt(json, "constraints");
    if (constraints.is_object()) {
        plan.constraints.max_agents = integerField(constraints, "max_agents").value_or(0);
        plan.constraints.max_time_ms = integerField(constraints, "max_time_ms");
    }
    if (auto it = json.find("metadata"); it != json.end() && it->is_object())
        plan.metadata = *it;
    plan.extra = extraFields(json, {"run_id", "tasks", "edges", "agent_specs", "constraints", "metadata"});
    return plan;
}

Plan deepCopy(const Plan& plan)
{
    Plan copy = plan;
    for (auto& task : copy.tasks)
        task = std::make_shared<TaskSpec>(*task);
    return copy;
}

Json toJson(const Artifact& artifact)
{
    Json out{{"id", artifact.id}, {"task_id", artifact.task_id}, {"kind", artifact.kind}, {"content", artifact.content}};
    if (artifact.schema_id)
        out["schema_id"] = *artifact.schema_id;
    out["timestamp"] = artifact.timestamp;
    if (artifact.metadata.is_object())
        out["metadata"] = artifact.metadata;
    appendExtra(out, artifact.extra);
    return out;
}

Artifact artifactFromJson(const Json& json)
{
    Artifact artifact;
    if (!json.is_object())
        return artifact;
    artifact.id = textOr(json, "id");
    artifact.task_id = textOr(json, "task_id");
    artifact.kind = textOr(json, "kind", "markdown");
    artifact.content = textOr(json, "content");
    artifact.schema_id = textField(json, "schema_id");
    artifact.timestamp = integerField(json, "timestamp").value_or(0);
    if (auto it = json.find("metadata"); it != json.end() && it->is_object())
        artifact.metadata = *it;
    artifact.extra = extraFields(json, {"id", "task_id", "kind", "content", "schema_id", "timestamp", "metadata"});
    return artifact;
}

Json toJson(const Blackboard& blackboard)
{
    Json out = Json::object();
    for (const auto& [key, artifact] : blackboard)
        out[key] = toJson(artifact);
    return out;
}

Blackboard blackboardFromJson(const Json& json)
{
    Blackboard board;
    if (!json.is_object())
        return board;
    for (auto it = json.begin(); it != json.end(); ++it)
        if (it->is_object())
            board.set(it.key(), artifactFromJson(it.value()));
    return board;
}

Json toJson(const TaskState& state)
{
    Json out{{"status", toString(state.status)}, {"attempts", state.attempts},
        {"assigned_agent_role", state.assigned_agent_role}};
    if (state.error)
        out["error"] = *state.error;
    return out;
}

TaskState taskStateFromJson(const Json& json)
{
    TaskState state;
    if (!json.is_object())
        return state;
    state.status = parseTaskStatus(textOr(json, "status")).value_or(TaskStatus::Queued);
    state.attempts = integerField(json, "attempts").value_or(0);
    state.assigned_agent_role = textOr(json, "assigned_agent_role");
    state.error = textField(json, "error");
    return state;
}

Json toJson(const TaskStateMap& states)
{
    Json out = Json::object();
    for (const auto& [id, state] : states)
        out[id] = toJson(state);
    return out;
}

TaskStateMap taskStatesFromJson(const Json& json)
{
    TaskStateMap states;
    if (!json.is_object())
        return states;
    for (auto it = json.begin(); it != json.end(); ++it)
        states.emplace_back(it.key(), taskStateFromJson(it.value()));
    return states;
}

Json toJson(const SpawnRequest& request)
{
    Json out{{"reason", request.reason}, {"role", request.role}, {"title", request.title},
        {"description", request.description}};
    Json output{{"kind", request.output.kind}};
    if (request.output.schema_id)
        output["schema_id"] = *request.output.schema_id;
    out["output"] = output;
    out["inputs"] = toJson(request.inputs);
    out["depends_on"] = request.depends_on;
    out["priority"] = request.priority;
    out["allow_markovian"] = request.allow_markovian;
    out["allow_tools"] = request.allow_tools;
    out["include_in_merge"] = request.include_in_merge;
    return out;
}

SpawnRequest spawnRequestFromJson(const Json& json)
{
    SpawnRequest request;
    if (!json.is_object())
        return request;
    request.reason = textOr(json, "reason");
    request.role = textOr(json, "role");
    request.title = textOr(json, "title");
    request.description = textOr(json, "description");
    request.output = taskOutputFromJson(objectAt(json, "output"));
    request.inputs = taskInputsFromJson(objectAt(json, "inputs"));
    request.depends_on = textList(json, "depends_on");
    request.priority = static_cast<int>(integerField(json, "priority").value_or(3));
    request.allow_markovian = boolField(json, "allow_markovian").value_or(false);
    request.allow_tools = boolField(json, "allow_tools").value_or(false);
    request.include_in_merge = boolField(json, "include_in_merge").value_or(false);
    return request;
}

Json toJson(const SpawnLedgerEntry& entry)
{
    return Json{{"spawn_id", entry.spawn_id}, {"run_id", entry.run_id}, {"timestamp", entry.timestamp},
        {"reason", entry.reason}, {"role", entry.role}, {"task_id", entry.task_id}, {"depends_on", entry.depends_on}};
}

Json toJson(const RunSpawnOptions& options)
{
    Json out{{"allowDynamicSpawn", options.allowDynamicSpawn}};
    if (options.max_dynamic_spawns_per_run)
        out["max_dynamic_spawns_per_run"] = *options.max_dynamic_spawns_per_run;
    return out;
}

RunSpawnOptions runSpawnOptionsFromJson(const Json& json)
{
    RunSpawnOptions options;
    if (!json.is_object())
        return options;
    options.allowDynamicSpawn = boolField(json, "allowDynamicSpawn").value_or(false);
    options.max_dynamic_spawns_per_run = integerField(json, "max_dynamic_spawns_per_run");
    return options;
}

Json toJson(const VerifierIssue& issue)
{
    Json out{{"type", issue.type}, {"severity", issue.severity}, {"description", issue.description}};
    if (issue.suggested_follow_ups)
        out["suggested_follow_ups"] = *issue.suggested_follow_ups;
    return out;
}

VerifierIssue verifierIssueFromJson(const Json& json)
{
    VerifierIssue issue;
    if (!json.is_object())
        return issue;
    issue.type = textOr(json, "type");
    issue.severity = textOr(json, "severity");
    issue.description = textOr(json, "description");
    if (json.contains("suggested_follow_ups") && json["suggested_follow_ups"].is_array())
        issue.suggested_follow_ups = textList(json, "suggested_follow_ups");
    return issue;
}

Json toJson(const RunTelemetry& telemetry)
{
    Json spawns = Json::array();
    for (const auto& entry : telemetry.dynamic_spawns)
        spawns.push_back(toJson(entry));
    Json generations = Json::array();
    for (const auto& g : telemetry.generations)
        generations.push_back(Json{{"generation", g.generation}, {"score", number(g.score)}});
    Json out{{"dynamic_agents_spawned", telemetry.dynamic_agents_spawned}, {"dynamic_spawns", spawns},
        {"generations", generations}};
    if (telemetry.evolution_stopped_reason)
        out["evolution_stopped_reason"] = *telemetry.evolution_stopped_reason;
    if (telemetry.bracket_merge)
        out["bracket_merge"] = Json{{"levels", telemetry.bracket_merge->levels},
            {"synthesisCalls", telemetry.bracket_merge->synthesisCalls}};
    if (telemetry.verified_output_rate)
        out["verified_output_rate"] = *telemetry.verified_output_rate ? number(**telemetry.verified_output_rate) : Json(nullptr);
    if (telemetry.fitness_counts)
        out["fitness_counts"] = Json{{"pass", telemetry.fitness_counts->pass}, {"fail", telemetry.fitness_counts->fail},
            {"skip", telemetry.fitness_counts->skip}};
    if (!telemetry.baseline.is_null())
        out["baseline"] = telemetry.baseline;
    if (telemetry.steering)
        out["steering"] = *telemetry.steering;
    if (!telemetry.failovers.is_null())
        out["failovers"] = telemetry.failovers;
    if (telemetry.time_budget)
        out["time_budget"] = Json{{"capMs", telemetry.time_budget->capMs}, {"hit", telemetry.time_budget->hit}};
    if (!telemetry.cost.is_null())
        out["cost"] = telemetry.cost;
    if (!telemetry.budget.is_null())
        out["budget"] = telemetry.budget;
    return out;
}

Json toJson(const RunResult& result)
{
    Json issues = Json::array();
    for (const auto& issue : result.verificationIssues)
        issues.push_back(toJson(issue));
    return Json{{"run_id", result.run_id}, {"plan", toJson(result.plan)}, {"blackboard", toJson(result.blackboard)},
        {"taskStates", toJson(result.taskStates)}, {"finalArtifact", result.finalArtifact},
        {"verificationIssues", issues}, {"telemetry", toJson(result.telemetry)}};
}

} // namespace zornes::engine
