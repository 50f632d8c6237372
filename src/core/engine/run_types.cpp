#include "core/engine/run_types.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/record_fields.hpp"

#include <algorithm>
#include <atomic>

namespace zornes::engine {

namespace {

const Json& nullJson()
{
    static const Json value = nullptr;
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
// One table of fields per record type, in the order its keys are written.

namespace {

using record_fields::Field;
using record_fields::field;
using record_fields::listField;
using record_fields::objectField;
using record_fields::recordField;
using record_fields::textOrEmptyField;
using record_fields::wrappedField;
using record_fields::writtenField;
using record_fields::writtenJsonField;

template <class T>
Json encodeOf(const T& value)
{
    return toJson(value);
}

Json encodeExecution(const TaskExecution& execution);
TaskExecution decodeExecution(const Json& json);
Json encodeConstraints(const PlanConstraints& constraints);
PlanConstraints decodeConstraints(const Json& json);
Json encodeSpawnOutput(const TaskOutput& output);
Json encodeGeneration(const GenerationScore& generation);
Json encodeBracketMerge(const BracketMergeTelemetry& merge);
Json encodeFitnessCounts(const FitnessCounts& counts);
Json encodeTimeBudget(const TimeBudgetTelemetry& budget);

std::optional<TaskPtr> decodeTaskEntry(const Json& json)
{
    return std::make_shared<TaskSpec>(taskSpecFromJson(json));
}

std::optional<AgentSpec> decodeAgentSpecEntry(const Json& json)
{
    return agentSpecFromJson(json);
}

Json encodeTaskEntry(const TaskPtr& task)
{
    return toJson(*task);
}

constexpr Field<AgentSpec> AGENT_SPEC_FIELDS[] = {
    field<&AgentSpec::role>("role"),
    field<&AgentSpec::provider>("provider"),
    field<&AgentSpec::model>("model"),
    field<&AgentSpec::max_tokens_per_call>("max_tokens_per_call"),
};

constexpr Field<TaskOutput> TASK_OUTPUT_FIELDS[] = {
    textOrEmptyField<&TaskOutput::kind>("kind"),
    field<&TaskOutput::schema_id>("schema_id"),
    field<&TaskOutput::max_tokens>("max_tokens"),
};

/// A spawn request's output is written without its token ceiling.
constexpr Field<TaskOutput> SPAWN_OUTPUT_FIELDS[] = {
    writtenField<&TaskOutput::kind>("kind"),
    writtenField<&TaskOutput::schema_id>("schema_id"),
};

constexpr Field<TaskInputs> TASK_INPUTS_FIELDS[] = {
    field<&TaskInputs::from_user_prompt>("from_user_prompt"),
    field<&TaskInputs::from_blackboard>("from_blackboard"),
};

constexpr Field<TaskExecution> TASK_EXECUTION_FIELDS[] = {
    field<&TaskExecution::agent_role>("agent_role"),
    field<&TaskExecution::priority>("priority"),
    field<&TaskExecution::allow_markovian>("allow_markovian"),
    field<&TaskExecution::allow_tools>("allow_tools"),
};

constexpr Field<TaskSpec> TASK_SPEC_FIELDS[] = {
    field<&TaskSpec::task_id>("task_id"),
    field<&TaskSpec::title>("title"),
    field<&TaskSpec::description>("description"),
    recordField<&TaskSpec::output, encodeOf<TaskOutput>, taskOutputFromJson>("output"),
    recordField<&TaskSpec::inputs, encodeOf<TaskInputs>, taskInputsFromJson>("inputs"),
    recordField<&TaskSpec::execution, encodeExecution, decodeExecution>("execution"),
    wrappedField<&TaskSpec::done_when>("stop_condition", "done_when"),
    field<&TaskSpec::depends_on>("depends_on"),
    field<&TaskSpec::model_override>("model_override"),
    field<&TaskSpec::temperature>("temperature"),
    field<&TaskSpec::steering_version>("steering_version"),
};

constexpr Field<Edge> EDGE_FIELDS[] = {
    field<&Edge::from>("from"),
    field<&Edge::to>("to"),
};

std::optional<Edge> decodeEdgeEntry(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    return record_fields::decodeRecord<Edge>(json, EDGE_FIELDS);
}

constexpr Field<PlanConstraints> PLAN_CONSTRAINTS_FIELDS[] = {
    field<&PlanConstraints::max_agents>("max_agents"),
    field<&PlanConstraints::max_time_ms>("max_time_ms"),
};

constexpr Field<Plan> PLAN_FIELDS[] = {
    field<&Plan::run_id>("run_id"),
    listField<&Plan::tasks, encodeTaskEntry, decodeTaskEntry>("tasks"),
    listField<&Plan::edges, encodeOf<Edge>, decodeEdgeEntry>("edges"),
    listField<&Plan::agent_specs, encodeOf<AgentSpec>, decodeAgentSpecEntry>("agent_specs"),
    recordField<&Plan::constraints, encodeConstraints, decodeConstraints>("constraints"),
    objectField<&Plan::metadata>("metadata"),
};

constexpr Field<Artifact> ARTIFACT_FIELDS[] = {
    field<&Artifact::id>("id"),
    field<&Artifact::task_id>("task_id"),
    field<&Artifact::kind>("kind"),
    field<&Artifact::content>("content"),
    field<&Artifact::schema_id>("schema_id"),
    field<&Artifact::timestamp>("timestamp"),
    objectField<&Artifact::metadata>("metadata"),
};

constexpr Field<TaskState> TASK_STATE_FIELDS[] = {
    {"status", {},
        [](const Field<TaskState>& f, const TaskState& state, Json& out) {
            out[std::string(f.name)] = std::string(toString(state.status));
        },
        [](const Field<TaskState>& f, const Json& in, TaskState& state) {
            state.status = parseTaskStatus(textOr(in, f.name)).value_or(TaskStatus::Queued);
        }},
    field<&TaskState::attempts>("attempts"),
    field<&TaskState::assigned_agent_role>("assigned_agent_role"),
    field<&TaskState::error>("error"),
};

constexpr Field<SpawnRequest> SPAWN_REQUEST_FIELDS[] = {
    field<&SpawnRequest::reason>("reason"),
    field<&SpawnRequest::role>("role"),
    field<&SpawnRequest::title>("title"),
    field<&SpawnRequest::description>("description"),
    recordField<&SpawnRequest::output, encodeSpawnOutput, taskOutputFromJson>("output"),
    recordField<&SpawnRequest::inputs, encodeOf<TaskInputs>, taskInputsFromJson>("inputs"),
    field<&SpawnRequest::depends_on>("depends_on"),
    field<&SpawnRequest::priority>("priority"),
    field<&SpawnRequest::allow_markovian>("allow_markovian"),
    field<&SpawnRequest::allow_tools>("allow_tools"),
    field<&SpawnRequest::include_in_merge>("include_in_merge"),
};

constexpr Field<SpawnLedgerEntry> SPAWN_LEDGER_FIELDS[] = {
    writtenField<&SpawnLedgerEntry::spawn_id>("spawn_id"),
    writtenField<&SpawnLedgerEntry::run_id>("run_id"),
    writtenField<&SpawnLedgerEntry::timestamp>("timestamp"),
    writtenField<&SpawnLedgerEntry::reason>("reason"),
    writtenField<&SpawnLedgerEntry::role>("role"),
    writtenField<&SpawnLedgerEntry::task_id>("task_id"),
    writtenField<&SpawnLedgerEntry::depends_on>("depends_on"),
};

constexpr Field<RunSpawnOptions> RUN_SPAWN_OPTIONS_FIELDS[] = {
    field<&RunSpawnOptions::allowDynamicSpawn>("allowDynamicSpawn"),
    field<&RunSpawnOptions::max_dynamic_spawns_per_run>("max_dynamic_spawns_per_run"),
};

constexpr Field<VerifierIssue> VERIFIER_ISSUE_FIELDS[] = {
    field<&VerifierIssue::type>("type"),
    field<&VerifierIssue::severity>("severity"),
    field<&VerifierIssue::description>("description"),
    field<&VerifierIssue::suggested_follow_ups>("suggested_follow_ups"),
};

constexpr Field<GenerationScore> GENERATION_FIELDS[] = {
    writtenField<&GenerationScore::generation>("generation"),
    writtenField<&GenerationScore::score>("score"),
};

constexpr Field<BracketMergeTelemetry> BRACKET_MERGE_FIELDS[] = {
    writtenField<&BracketMergeTelemetry::levels>("levels"),
    writtenField<&BracketMergeTelemetry::synthesisCalls>("synthesisCalls"),
};

constexpr Field<FitnessCounts> FITNESS_COUNTS_FIELDS[] = {
    writtenField<&FitnessCounts::pass>("pass"),
    writtenField<&FitnessCounts::fail>("fail"),
    writtenField<&FitnessCounts::skip>("skip"),
};

constexpr Field<TimeBudgetTelemetry> TIME_BUDGET_FIELDS[] = {
    writtenField<&TimeBudgetTelemetry::capMs>("capMs"),
    writtenField<&TimeBudgetTelemetry::hit>("hit"),
};

constexpr Field<RunTelemetry> RUN_TELEMETRY_FIELDS[] = {
    writtenField<&RunTelemetry::dynamic_agents_spawned>("dynamic_agents_spawned"),
    listField<&RunTelemetry::dynamic_spawns, encodeOf<SpawnLedgerEntry>>("dynamic_spawns"),
    listField<&RunTelemetry::generations, encodeGeneration>("generations"),
    writtenField<&RunTelemetry::evolution_stopped_reason>("evolution_stopped_reason"),
    recordField<&RunTelemetry::bracket_merge, encodeBracketMerge>("bracket_merge"),
    writtenField<&RunTelemetry::verified_output_rate>("verified_output_rate"),
    recordField<&RunTelemetry::fitness_counts, encodeFitnessCounts>("fitness_counts"),
    writtenJsonField<&RunTelemetry::baseline>("baseline"),
    writtenField<&RunTelemetry::steering>("steering"),
    writtenJsonField<&RunTelemetry::failovers>("failovers"),
    recordField<&RunTelemetry::time_budget, encodeTimeBudget>("time_budget"),
    writtenJsonField<&RunTelemetry::cost>("cost"),
    writtenJsonField<&RunTelemetry::budget>("budget"),
};

constexpr Field<RunResult> RUN_RESULT_FIELDS[] = {
    writtenField<&RunResult::run_id>("run_id"),
    recordField<&RunResult::plan, encodeOf<Plan>>("plan"),
    recordField<&RunResult::blackboard, encodeOf<Blackboard>>("blackboard"),
    recordField<&RunResult::taskStates, encodeOf<TaskStateMap>>("taskStates"),
    writtenField<&RunResult::finalArtifact>("finalArtifact"),
    listField<&RunResult::verificationIssues, encodeOf<VerifierIssue>>("verificationIssues"),
    recordField<&RunResult::telemetry, encodeOf<RunTelemetry>>("telemetry"),
};

Json encodeExecution(const TaskExecution& execution)
{
    return record_fields::encodeRecord(execution, TASK_EXECUTION_FIELDS);
}

TaskExecution decodeExecution(const Json& json)
{
    return record_fields::decodeRecord<TaskExecution>(json, TASK_EXECUTION_FIELDS);
}

Json encodeConstraints(const PlanConstraints& constraints)
{
    return record_fields::encodeRecord(constraints, PLAN_CONSTRAINTS_FIELDS);
}

PlanConstraints decodeConstraints(const Json& json)
{
    return record_fields::decodeRecord<PlanConstraints>(json, PLAN_CONSTRAINTS_FIELDS);
}

Json encodeSpawnOutput(const TaskOutput& output)
{
    return record_fields::encodeRecord(output, SPAWN_OUTPUT_FIELDS);
}

Json encodeGeneration(const GenerationScore& generation)
{
    return record_fields::encodeRecord(generation, GENERATION_FIELDS);
}

Json encodeBracketMerge(const BracketMergeTelemetry& merge)
{
    return record_fields::encodeRecord(merge, BRACKET_MERGE_FIELDS);
}

Json encodeFitnessCounts(const FitnessCounts& counts)
{
    return record_fields::encodeRecord(counts, FITNESS_COUNTS_FIELDS);
}

Json encodeTimeBudget(const TimeBudgetTelemetry& budget)
{
    return record_fields::encodeRecord(budget, TIME_BUDGET_FIELDS);
}

} // namespace

Json toJson(const AgentSpec& spec)
{
    return record_fields::encodeRecord(spec, AGENT_SPEC_FIELDS);
}

AgentSpec agentSpecFromJson(const Json& json)
{
    return record_fields::decodeRecord<AgentSpec>(json, AGENT_SPEC_FIELDS);
}

Json toJson(const TaskOutput& output)
{
    return record_fields::encodeRecord(output, TASK_OUTPUT_FIELDS);
}

TaskOutput taskOutputFromJson(const Json& json)
{
    return record_fields::decodeRecord<TaskOutput>(json, TASK_OUTPUT_FIELDS);
}

Json toJson(const TaskInputs& inputs)
{
    return record_fields::encodeRecord(inputs, TASK_INPUTS_FIELDS);
}

TaskInputs taskInputsFromJson(const Json& json)
{
    return record_fields::decodeRecord<TaskInputs>(json, TASK_INPUTS_FIELDS);
}

Json toJson(const TaskSpec& task)
{
    return record_fields::encodeRecord(task, TASK_SPEC_FIELDS, &TaskSpec::extra);
}

TaskSpec taskSpecFromJson(const Json& json)
{
    return record_fields::decodeRecord<TaskSpec>(json, TASK_SPEC_FIELDS, &TaskSpec::extra);
}

Json toJson(const Edge& edge)
{
    return record_fields::encodeRecord(edge, EDGE_FIELDS);
}

Json toJson(const Plan& plan)
{
    return record_fields::encodeRecord(plan, PLAN_FIELDS, &Plan::extra);
}

Plan planFromJson(const Json& json)
{
    return record_fields::decodeRecord<Plan>(json, PLAN_FIELDS, &Plan::extra);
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
    return record_fields::encodeRecord(artifact, ARTIFACT_FIELDS, &Artifact::extra);
}

Artifact artifactFromJson(const Json& json)
{
    return record_fields::decodeRecord<Artifact>(json, ARTIFACT_FIELDS, &Artifact::extra);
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
    return record_fields::encodeRecord(state, TASK_STATE_FIELDS);
}

TaskState taskStateFromJson(const Json& json)
{
    return record_fields::decodeRecord<TaskState>(json, TASK_STATE_FIELDS);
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
    return record_fields::encodeRecord(request, SPAWN_REQUEST_FIELDS);
}

SpawnRequest spawnRequestFromJson(const Json& json)
{
    return record_fields::decodeRecord<SpawnRequest>(json, SPAWN_REQUEST_FIELDS);
}

Json toJson(const SpawnLedgerEntry& entry)
{
    return record_fields::encodeRecord(entry, SPAWN_LEDGER_FIELDS);
}

Json toJson(const RunSpawnOptions& options)
{
    return record_fields::encodeRecord(options, RUN_SPAWN_OPTIONS_FIELDS);
}

RunSpawnOptions runSpawnOptionsFromJson(const Json& json)
{
    return record_fields::decodeRecord<RunSpawnOptions>(json, RUN_SPAWN_OPTIONS_FIELDS);
}

Json toJson(const VerifierIssue& issue)
{
    return record_fields::encodeRecord(issue, VERIFIER_ISSUE_FIELDS);
}

VerifierIssue verifierIssueFromJson(const Json& json)
{
    return record_fields::decodeRecord<VerifierIssue>(json, VERIFIER_ISSUE_FIELDS);
}

Json toJson(const RunTelemetry& telemetry)
{
    return record_fields::encodeRecord(telemetry, RUN_TELEMETRY_FIELDS);
}

Json toJson(const RunResult& result)
{
    return record_fields::encodeRecord(result, RUN_RESULT_FIELDS);
}

} // namespace zornes::engine
