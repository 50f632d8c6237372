/*
 * Implements the data a run passes around, namely plan, artifacts, blackboard, task states and
 * telemetry, and its conversion to and from JSON. Each record type has a constexpr table that ties
 * members to keys, and the public toJson and FromJson functions hand that table to the shared
 * record encoder or decoder. Nested records are reached through small encode and decode functions
 * named in the tables. The blackboard keeps its entries in insertion order beside an index by key
 * and a revision per entry, and those three must change together.
 */
#include "core/engine/run_types.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/record_fields.hpp"

#include <algorithm>
#include <atomic>

namespace zornes::engine {

namespace {

// One shared null that outlives its callers, so the meta lookups can return a reference even when
// there is nothing to refer to.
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
    // The result points at the shared pointer inside the task list, so it must not be kept across
    // a change to that list. With duplicate ids the first task wins.
    for (const auto& task : tasks)
        if (task->task_id == taskId)
            return &task;
    return nullptr;
}

// The first spec with exactly this role wins; null means that the plan has none for it.
const AgentSpec* Plan::agentSpecFor(std::string_view role) const
{
    for (const auto& spec : agent_specs)
        if (spec.role == role)
            return &spec;
    return nullptr;
}

// Metadata that is not an object, a missing key and a stored null all look the same to the caller,
// who needs just one is_null test.
const Json& Plan::meta(std::string_view key) const
{
    if (!metadata.is_object())
        return nullJson();
    auto it = metadata.find(key);
    return it != metadata.end() ? *it : nullJson();
}

// Metadata that is not an object is replaced by an empty one, dropping its old value, so the
// caller can assign by key straight away. Use meta for reading, since this call may change the
// plan.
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

// Works as the plan's version does. For an artifact on the blackboard, reach it through
// Blackboard::find, which marks the entry as changed; writing here does not touch the revision.
Json& Artifact::mutableMetadata()
{
    if (!metadata.is_object())
        metadata = Json::object();
    return metadata;
}

// Only a JSON true counts: the number 1, the text "true" and an absent key all give false.
bool Artifact::flag(std::string_view key) const
{
    const Json& value = meta(key);
    return value.is_boolean() && value.get<bool>();
}

// Code that gathers candidate outputs from the blackboard uses this to pass over the run's own
// entries. Forage allocations are matched by prefix because each task has its own key; the other
// keys must match exactly.
bool reserved::isReservedKey(std::string_view key)
{
    return key == MERGE_KEY || key == SYNTHESIS_KEY || key == BASELINE_KEY || key == FORAGE_POOL_KEY
        || key.starts_with(FORAGE_ALLOC_PREFIX);
}

// ---- Blackboard ---------------------------------------------------------------

uint64_t Blackboard::FreshInstance::next()
{
    // Atomic, so blackboards created on different threads still get different numbers. The
    // increment comes first, so the first number handed out is 1.
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

// Replacing a key keeps its position and only renews its revision; a new key goes to the end.
// Starting from revision 0, setting a, b and then a again leaves the order a, b with revisions 3
// and 2.
void Blackboard::set(const std::string& key, Artifact artifact)
{
    auto it = m_index.find(key);
    if (it != m_index.end()) {
        m_entries[it->second].second = std::move(artifact);
        m_revisions[it->second] = ++m_revision;
        return;
    }
    // The index entry is made first because the size before the append is the position the new
    // entry will take.
    m_index.emplace(key, m_entries.size());
    m_entries.emplace_back(key, std::move(artifact));
    m_revisions.push_back(++m_revision);
}

// Leaves the revision alone, unlike find, so reading through it does not make an entry look
// changed.
const Artifact* Blackboard::get(std::string_view key) const
{
    auto it = m_index.find(std::string(key));
    return it == m_index.end() ? nullptr : &m_entries[it->second].second;
}

// The caller gets a writable artifact, so the entry counts as changed from the lookup on, whether
// or not anything is written. Writes made later through a kept pointer do not raise the revision
// again, and the pointer must not be used after an erase.
Artifact* Blackboard::find(std::string_view key)
{
    auto it = m_index.find(std::string(key));
    if (it == m_index.end())
        return nullptr;
    m_revisions[it->second] = ++m_revision;
    return &m_entries[it->second].second;
}

// Removes the entry and its revision at the same position. The entries left keep their order and
// their revisions; an unknown key changes nothing and gives false.
bool Blackboard::erase(std::string_view key)
{
    auto it = m_index.find(std::string(key));
    if (it == m_index.end())
        return false;
    const auto at = static_cast<std::ptrdiff_t>(it->second);
    m_entries.erase(m_entries.begin() + at);
    m_revisions.erase(m_revisions.begin() + at);
    // Every entry behind the erased one has moved down a place, so the index is rebuilt: erasing a
    // from a, b, c takes b from 1 to 0 and c from 2 to 1. This makes an erase linear in the size
    // of the board.
    m_index.clear();
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_index.emplace(m_entries[i].first, i);
    return true;
}

// ---- Task status ---------------------------------------------------------------

std::string_view toString(TaskStatus status)
{
    // These texts are also the stored form of a status, so changing one makes older JSON
    // unreadable for parseTaskStatus. Without a default label a compiler can warn when a new
    // status has no case.
    switch (status) {
    case TaskStatus::Queued: return "queued";
    case TaskStatus::Running: return "running";
    case TaskStatus::Done: return "done";
    case TaskStatus::Failed: return "failed";
    case TaskStatus::Aborted: return "aborted";
    }
    // Reached only by a value outside the enumeration.
    return "queued";
}

// Searches through toString, so the names are spelled in one place. A new status has to be added
// to this list as well, or it could be written but not read back. The match is exact: "done"
// parses, "Done" does not.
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

// Gives each toJson overload a name that can serve as a template argument: encodeOf<Edge> says
// which function is meant, which the overloaded name alone does not.
template <class T>
Json encodeOf(const T& value)
{
    return toJson(value);
}

// Declared ahead because the tables below name these functions, while their definitions in turn
// need tables that come later.
Json encodeExecution(const TaskExecution& execution);
TaskExecution decodeExecution(const Json& json);
Json encodeConstraints(const PlanConstraints& constraints);
PlanConstraints decodeConstraints(const Json& json);
Json encodeSpawnOutput(const TaskOutput& output);
Json encodeGeneration(const GenerationScore& generation);
Json encodeBracketMerge(const BracketMergeTelemetry& merge);
Json encodeFitnessCounts(const FitnessCounts& counts);
Json encodeTimeBudget(const TimeBudgetTelemetry& budget);

// Always yields a task, so no list element is refused here. Each one gets its own TaskSpec on the
// heap, since plans hold tasks by shared pointer.
std::optional<TaskPtr> decodeTaskEntry(const Json& json)
{
    return std::make_shared<TaskSpec>(taskSpecFromJson(json));
}

std::optional<AgentSpec> decodeAgentSpecEntry(const Json& json)
{
    return agentSpecFromJson(json);
}

// Writes the task itself in place of the pointer, so a plan's task list must not hold a null
// pointer.
Json encodeTaskEntry(const TaskPtr& task)
{
    return toJson(*task);
}

// Types that are also read back use field in their tables, while writtenField appears in the
// tables of records that are only encoded here. Renaming a key in a table changes the stored
// format.
constexpr record_fields::Field<AgentSpec> AGENT_SPEC_FIELDS[] = {
    record_fields::field<&AgentSpec::role>("role"),
    record_fields::field<&AgentSpec::provider>("provider"),
    record_fields::field<&AgentSpec::model>("model"),
    record_fields::field<&AgentSpec::max_tokens_per_call>("max_tokens_per_call"),
};

constexpr record_fields::Field<TaskOutput> TASK_OUTPUT_FIELDS[] = {
    record_fields::textOrEmptyField<&TaskOutput::kind>("kind"),
    record_fields::field<&TaskOutput::schema_id>("schema_id"),
    record_fields::field<&TaskOutput::max_tokens>("max_tokens"),
};

/// A spawn request's output is written without its token ceiling.
constexpr record_fields::Field<TaskOutput> SPAWN_OUTPUT_FIELDS[] = {
    record_fields::writtenField<&TaskOutput::kind>("kind"),
    record_fields::writtenField<&TaskOutput::schema_id>("schema_id"),
};

constexpr record_fields::Field<TaskInputs> TASK_INPUTS_FIELDS[] = {
    record_fields::field<&TaskInputs::from_user_prompt>("from_user_prompt"),
    record_fields::field<&TaskInputs::from_blackboard>("from_blackboard"),
};

constexpr record_fields::Field<TaskExecution> TASK_EXECUTION_FIELDS[] = {
    record_fields::field<&TaskExecution::agent_role>("agent_role"),
    record_fields::field<&TaskExecution::priority>("priority"),
    record_fields::field<&TaskExecution::allow_markovian>("allow_markovian"),
    record_fields::field<&TaskExecution::allow_tools>("allow_tools"),
};

// Keys outside this table travel in TaskSpec::extra, which toJson and taskSpecFromJson pass along
// with it; the merge tree's level is carried that way. The nested output uses the full table,
// token ceiling included, unlike that of a spawn request.
constexpr record_fields::Field<TaskSpec> TASK_SPEC_FIELDS[] = {
    record_fields::field<&TaskSpec::task_id>("task_id"),
    record_fields::field<&TaskSpec::title>("title"),
    record_fields::field<&TaskSpec::description>("description"),
    record_fields::recordField<&TaskSpec::output, encodeOf<TaskOutput>, taskOutputFromJson>("output"),
    record_fields::recordField<&TaskSpec::inputs, encodeOf<TaskInputs>, taskInputsFromJson>("inputs"),
    record_fields::recordField<&TaskSpec::execution, encodeExecution, decodeExecution>("execution"),
    record_fields::wrappedField<&TaskSpec::done_when>("stop_condition", "done_when"),
    record_fields::field<&TaskSpec::depends_on>("depends_on"),
    record_fields::field<&TaskSpec::model_override>("model_override"),
    record_fields::field<&TaskSpec::temperature>("temperature"),
    record_fields::field<&TaskSpec::steering_version>("steering_version"),
};

constexpr record_fields::Field<Edge> EDGE_FIELDS[] = {
    record_fields::field<&Edge::from>("from"),
    record_fields::field<&Edge::to>("to"),
};

// An edge that is not a JSON object is refused with nullopt, where the task and agent spec
// decoders above always return a value.
std::optional<Edge> decodeEdgeEntry(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    return record_fields::decodeRecord<Edge>(json, EDGE_FIELDS);
}

constexpr record_fields::Field<PlanConstraints> PLAN_CONSTRAINTS_FIELDS[] = {
    record_fields::field<&PlanConstraints::max_agents>("max_agents"),
    record_fields::field<&PlanConstraints::max_time_ms>("max_time_ms"),
};

// Tasks, edges and agent specs each go through their own pair of element functions. Unlisted
// top-level keys are handled by Plan::extra, passed in by toJson and planFromJson.
constexpr record_fields::Field<Plan> PLAN_FIELDS[] = {
    record_fields::field<&Plan::run_id>("run_id"),
    record_fields::listField<&Plan::tasks, encodeTaskEntry, decodeTaskEntry>("tasks"),
    record_fields::listField<&Plan::edges, encodeOf<Edge>, decodeEdgeEntry>("edges"),
    record_fields::listField<&Plan::agent_specs, encodeOf<AgentSpec>, decodeAgentSpecEntry>("agent_specs"),
    record_fields::recordField<&Plan::constraints, encodeConstraints, decodeConstraints>("constraints"),
    record_fields::objectField<&Plan::metadata>("metadata"),
};

constexpr record_fields::Field<Artifact> ARTIFACT_FIELDS[] = {
    record_fields::field<&Artifact::id>("id"),
    record_fields::field<&Artifact::task_id>("task_id"),
    record_fields::field<&Artifact::kind>("kind"),
    record_fields::field<&Artifact::content>("content"),
    record_fields::field<&Artifact::schema_id>("schema_id"),
    record_fields::field<&Artifact::timestamp>("timestamp"),
    record_fields::objectField<&Artifact::metadata>("metadata"),
};

// The status is an enumeration kept as text, so its entry is written out by hand with an encoder
// and a decoder in place of the ready-made field helper.
constexpr record_fields::Field<TaskState> TASK_STATE_FIELDS[] = {
    {"status", {},
        [](const record_fields::Field<TaskState>& f, const TaskState& state, Json& out) {
            out[std::string(f.name)] = std::string(toString(state.status));
        },
        [](const record_fields::Field<TaskState>& f, const Json& in, TaskState& state) {
            // A status text that parseTaskStatus does not know falls back to Queued, so "paused"
            // would load as a task still to be run.
            state.status = parseTaskStatus(textOr(in, f.name)).value_or(TaskStatus::Queued);
        }},
    record_fields::field<&TaskState::attempts>("attempts"),
    record_fields::field<&TaskState::assigned_agent_role>("assigned_agent_role"),
    record_fields::field<&TaskState::error>("error"),
};

// The two directions of output differ on purpose of the tables they use: writing goes through the
// short spawn table without max_tokens, reading through the full one, which also knows that key.
constexpr record_fields::Field<SpawnRequest> SPAWN_REQUEST_FIELDS[] = {
    record_fields::field<&SpawnRequest::reason>("reason"),
    record_fields::field<&SpawnRequest::role>("role"),
    record_fields::field<&SpawnRequest::title>("title"),
    record_fields::field<&SpawnRequest::description>("description"),
    record_fields::recordField<&SpawnRequest::output, encodeSpawnOutput, taskOutputFromJson>("output"),
    record_fields::recordField<&SpawnRequest::inputs, encodeOf<TaskInputs>, taskInputsFromJson>("inputs"),
    record_fields::field<&SpawnRequest::depends_on>("depends_on"),
    record_fields::field<&SpawnRequest::priority>("priority"),
    record_fields::field<&SpawnRequest::allow_markovian>("allow_markovian"),
    record_fields::field<&SpawnRequest::allow_tools>("allow_tools"),
    record_fields::field<&SpawnRequest::include_in_merge>("include_in_merge"),
};

constexpr record_fields::Field<SpawnLedgerEntry> SPAWN_LEDGER_FIELDS[] = {
    record_fields::writtenField<&SpawnLedgerEntry::spawn_id>("spawn_id"),
    record_fields::writtenField<&SpawnLedgerEntry::run_id>("run_id"),
    record_fields::writtenField<&SpawnLedgerEntry::timestamp>("timestamp"),
    record_fields::writtenField<&SpawnLedgerEntry::reason>("reason"),
    record_fields::writtenField<&SpawnLedgerEntry::role>("role"),
    record_fields::writtenField<&SpawnLedgerEntry::task_id>("task_id"),
    record_fields::writtenField<&SpawnLedgerEntry::depends_on>("depends_on"),
};

constexpr record_fields::Field<RunSpawnOptions> RUN_SPAWN_OPTIONS_FIELDS[] = {
    record_fields::field<&RunSpawnOptions::allowDynamicSpawn>("allowDynamicSpawn"),
    record_fields::field<&RunSpawnOptions::max_dynamic_spawns_per_run>("max_dynamic_spawns_per_run"),
};

constexpr record_fields::Field<VerifierIssue> VERIFIER_ISSUE_FIELDS[] = {
    record_fields::field<&VerifierIssue::type>("type"),
    record_fields::field<&VerifierIssue::severity>("severity"),
    record_fields::field<&VerifierIssue::description>("description"),
    record_fields::field<&VerifierIssue::suggested_follow_ups>("suggested_follow_ups"),
};

constexpr record_fields::Field<GenerationScore> GENERATION_FIELDS[] = {
    record_fields::writtenField<&GenerationScore::generation>("generation"),
    record_fields::writtenField<&GenerationScore::score>("score"),
};

// The first number in levels is the leaf count that the merge tree started from, and one number
// follows per finished level.
constexpr record_fields::Field<BracketMergeTelemetry> BRACKET_MERGE_FIELDS[] = {
    record_fields::writtenField<&BracketMergeTelemetry::levels>("levels"),
    record_fields::writtenField<&BracketMergeTelemetry::synthesisCalls>("synthesisCalls"),
};

constexpr record_fields::Field<FitnessCounts> FITNESS_COUNTS_FIELDS[] = {
    record_fields::writtenField<&FitnessCounts::pass>("pass"),
    record_fields::writtenField<&FitnessCounts::fail>("fail"),
    record_fields::writtenField<&FitnessCounts::skip>("skip"),
};

constexpr record_fields::Field<TimeBudgetTelemetry> TIME_BUDGET_FIELDS[] = {
    record_fields::writtenField<&TimeBudgetTelemetry::capMs>("capMs"),
    record_fields::writtenField<&TimeBudgetTelemetry::hit>("hit"),
};

// Telemetry is only written, so its nested records and lists name an encoder and no decoder.
constexpr record_fields::Field<RunTelemetry> RUN_TELEMETRY_FIELDS[] = {
    record_fields::writtenField<&RunTelemetry::dynamic_agents_spawned>("dynamic_agents_spawned"),
    record_fields::listField<&RunTelemetry::dynamic_spawns, encodeOf<SpawnLedgerEntry>>("dynamic_spawns"),
    record_fields::listField<&RunTelemetry::generations, encodeGeneration>("generations"),
    record_fields::writtenField<&RunTelemetry::evolution_stopped_reason>("evolution_stopped_reason"),
    record_fields::recordField<&RunTelemetry::bracket_merge, encodeBracketMerge>("bracket_merge"),
    record_fields::writtenField<&RunTelemetry::verified_output_rate>("verified_output_rate"),
    record_fields::recordField<&RunTelemetry::fitness_counts, encodeFitnessCounts>("fitness_counts"),
    record_fields::writtenJsonField<&RunTelemetry::baseline>("baseline"),
    record_fields::writtenField<&RunTelemetry::steering>("steering"),
    record_fields::writtenJsonField<&RunTelemetry::failovers>("failovers"),
    record_fields::recordField<&RunTelemetry::time_budget, encodeTimeBudget>("time_budget"),
    record_fields::writtenJsonField<&RunTelemetry::cost>("cost"),
    record_fields::writtenJsonField<&RunTelemetry::budget>("budget"),
};

// Bundles the whole run by reusing the public encoders of its parts, so a change to the plan or
// artifact table shows up in a stored result too.
constexpr record_fields::Field<RunResult> RUN_RESULT_FIELDS[] = {
    record_fields::writtenField<&RunResult::run_id>("run_id"),
    record_fields::recordField<&RunResult::plan, encodeOf<Plan>>("plan"),
    record_fields::recordField<&RunResult::blackboard, encodeOf<Blackboard>>("blackboard"),
    record_fields::recordField<&RunResult::taskStates, encodeOf<TaskStateMap>>("taskStates"),
    record_fields::writtenField<&RunResult::finalArtifact>("finalArtifact"),
    record_fields::listField<&RunResult::verificationIssues, encodeOf<VerifierIssue>>("verificationIssues"),
    record_fields::recordField<&RunResult::telemetry, encodeOf<RunTelemetry>>("telemetry"),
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

// The one encoder here that shares its type with another: toJson(TaskOutput) uses the full table,
// this one the short table for spawn requests.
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

// Copying the plan copies only the shared pointers to its tasks, so both plans would still edit
// the same specs. The loop gives the copy a TaskSpec of its own for each task; the source plan's
// pointers are not touched, and none of them may be null.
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

// Walks the board in insertion order. Revisions are not written, as they have meaning only within
// a living board.
Json toJson(const Blackboard& blackboard)
{
    Json out = Json::object();
    for (const auto& [key, artifact] : blackboard)
        out[key] = toJson(artifact);
    return out;
}

// Anything but an object gives an empty board, and entries that are not objects are skipped. The
// board key comes from the JSON key, not from the artifact's id, and set numbers the revisions
// afresh in reading order.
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

// Input that is not an object gives an empty map. Each entry goes to the decoder whatever its
// type, without the object test that blackboardFromJson makes.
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

// One-way, like the telemetry inside it: a plan, a blackboard or task states can be read back by
// their own functions, but a whole result has no decoder here.
Json toJson(const RunResult& result)
{
    return record_fields::encodeRecord(result, RUN_RESULT_FIELDS);
}

} // namespace zornes::engine
