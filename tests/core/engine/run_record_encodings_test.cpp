// Stored run records must keep their exact encoding: each case encodes a record (built in code, or read
// from lenient JSON first) and compares the text with the encoding stored files hold.

#include "core/engine/run_types.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zornes::engine {
namespace {

// Builds one filled-in sample for each larger record type, then runs a table of named cases that
// pair an encoding step with the literal JSON text it must produce. The samples nest: the task
// goes into the plan, and the plan, artifact and telemetry go into the run result, so a value
// changed in one sample must also change in the stored text of each record that contains it. Other
// cases start from default or sparse records and pin which keys vanish when unset and which fall
// back to a default. Each case builds its own record, so the cases don't depend on their order.
TaskSpec fullyFilledTask()
{
    // Values differ from the defaults so that a dropped field shows up: priority is 5 rather than
    // 3, done_when is "reviewed" rather than "artifact_valid", and both flags are true. The text
    // doesn't mirror the struct everywhere. done_when is written inside a stop_condition object,
    // temperature 2.0 comes out as 2, and extra has no key of its own: its members are spread at
    // the top level after the known fields, giving "later":{"k":1} at the end.
    return TaskSpec{.task_id = "t1",
        .title = "Title",
        .description = "Describe",
        .output = TaskOutput{"json", "schema-a", 900},
        .inputs = TaskInputs{false, std::vector<std::string>{"a", "b"}},
        .execution = TaskExecution{"Critic", 5, true, true},
        .done_when = "reviewed",
        .depends_on = {"t0"},
        .model_override = "model-x",
        .temperature = 2.0,
        .steering_version = 7,
        .extra = Json{{"later", Json{{"k", 1}}}}};
}

// Used by the plan case and, through fullyFilledResult, by the result case, so both stored texts
// must follow a change here.
Plan fullyFilledPlan()
{
    // The second task and the second agent spec are left at their defaults, so each list holds a
    // full and a default entry and the default one must still be written out. Tasks are held by
    // shared_ptr but encoded in place as whole objects. In metadata, "zeta" is put before "alpha"
    // on purpose of order: the stored text keeps insertion order, so a JSON type that sorts its
    // keys would fail here. The edge starts at t0, which is not a task of this plan, and is
    // encoded all the same.
    return Plan{.run_id = "run-9",
        .tasks = {std::make_shared<TaskSpec>(fullyFilledTask()), std::make_shared<TaskSpec>()},
        .edges = {Edge{"t0", "t1"}},
        .agent_specs = {AgentSpec{"Critic", "google", "g-1", 2048}, AgentSpec{}},
        .constraints = PlanConstraints{4, 90000},
        .metadata = Json{{"zeta", 1}, {"alpha", 2}},
        .extra = Json{{"version", 3}}};
}

Artifact fullyFilledArtifact()
{
    // The two free-form fields are encoded differently: metadata stays nested under its own key,
    // while the members of extra land beside the known fields, so "pinned" follows "metadata" at
    // the top level. The timestamp 1700000000000 is too large for 32 bits, so narrowing it
    // anywhere on the way to the text would change the result.
    return Artifact{.id = "art-1", .task_id = "t1", .kind = "code", .content = "print(1)", .schema_id = "s",
        .timestamp = 1700000000000, .metadata = Json{{"judge", Json{{"rank", 0}}}}, .extra = Json{{"pinned", true}}};
}

SpawnRequest fullyFilledSpawnRequest()
{
    // Fields are given by position, so reordering them in the struct silently shifts values of the
    // same type. The output's limit of 512 does not reach the stored text: a spawn request writes
    // only kind and schema_id there, whereas a task also writes max_tokens. The unset list in
    // TaskInputs leaves out from_blackboard altogether.
    return SpawnRequest{"gap", "Reviewer", "Review", "Check it", TaskOutput{"markdown", "sch", 512},
        TaskInputs{true, std::nullopt}, {"t1", "t2"}, 1, true, true, true};
}

// Used by the telemetry case and by the result case, so both stored texts depend on these values.
RunTelemetry fullyFilledTelemetry()
{
    // The scores 0.5 and 1.0 show both number forms: the first keeps its fraction, the second is
    // written as 1. Key styles are mixed in the stored text and have to stay that way:
    // bracket_merge holds synthesisCalls and time_budget holds capMs, next to snake_case names.
    // FitnessCounts{3, 1, 2} is written as pass 3, fail 1, skip 2, and the three different numbers
    // reveal a swapped pair.
    return RunTelemetry{.dynamic_agents_spawned = 2,
        .dynamic_spawns = {SpawnLedgerEntry{"spawn-1", "run-9", 5, "why", "Critic", "t3", {"t1"}}},
        .generations = {GenerationScore{1, 0.5}, GenerationScore{2, 1.0}},
        .evolution_stopped_reason = "plateau",
        .bracket_merge = BracketMergeTelemetry{{4, 2, 1}, 3},
        .verified_output_rate = std::optional<double>(0.75),
        .fitness_counts = FitnessCounts{3, 1, 2},
        .baseline = Json{{"verdict", "better"}},
        .steering = std::vector<std::string>{"shorter"},
        .failovers = Json::array({Json{{"task_id", "t1"}}}),
        .time_budget = TimeBudgetTelemetry{60000, true},
        .cost = Json{{"usd", 0.25}},
        .budget = Json{{"cap", 1}}};
}

RunResult fullyFilledResult()
{
    // Filled by assignment because the blackboard takes its entries through set().
    RunResult result;
    result.run_id = "run-9";
    result.plan = fullyFilledPlan();
    // The blackboard key is the task id "t1", not the artifact's own id "art-1"; the stored text
    // uses it as the member name around the artifact.
    result.blackboard.set("t1", fullyFilledArtifact());
    // One state without an error and one with it: for t1 the error key is left out rather than
    // written as null, for t2 it is "boom". The enum values are stored as lowercase words, "done"
    // and "failed".
    result.taskStates = {{"t1", TaskState{TaskStatus::Done, 2, "Critic", std::nullopt}},
        {"t2", TaskState{TaskStatus::Failed, 1, "Editor", "boom"}}};
    result.finalArtifact = "final";
    // The default second issue shows that unset follow-ups drop the suggested_follow_ups key,
    // while the empty type, severity and description are still written as "".
    result.verificationIssues = {VerifierIssue{"gap", "high", "Missing part", std::vector<std::string>{"add it"}},
        VerifierIssue{}};
    result.telemetry = fullyFilledTelemetry();
    return result;
}

// One row of the table: a label, a step that makes the JSON, and the text it must equal.
struct EncodingCase {
    const char* name;
    // Kept as a function so that building, parsing and encoding happen inside the test body, under
    // the case's trace, and not while the static table is being initialized.
    std::function<Json()> encode;
    // Compared character for character, so key order, spacing and number format all count, not
    // just the JSON value.
    std::string stored;
};

// The rows fix the reader's leniency as well as the writer's layout. An ill-typed scalar falls
// back to its default: role 3 becomes "" and max_tokens_per_call "x" becomes 4096. Fractions are
// cut, not rounded, so max_tokens 5.7 gives 5. For optional lists, empty and unset differ: an
// empty from_blackboard is written as [], an unset one is left out, and reading the string "a"
// there leaves it unset. A change to a stored text means that files written earlier no longer
// match the encoder.
const std::vector<EncodingCase> RECORD_ENCODINGS = {
    {"default agent spec", [] { return toJson(AgentSpec{}); }, R"json({"role":"","provider":"","model":"","max_tokens_per_call":4096})json"},
    {"agent spec read from ill-typed fields",
        [] { return toJson(agentSpecFromJson(Json::parse(R"({"role":3,"model":"m","max_tokens_per_call":"x"})"))); }, R"json({"role":"","provider":"","model":"m","max_tokens_per_call":4096})json"},
    {"task output read from nothing", [] { return toJson(taskOutputFromJson(Json::object())); }, R"json({"kind":""})json"},
    {"task output read whole",
        [] { return toJson(taskOutputFromJson(Json::parse(R"({"kind":"html","schema_id":"s","max_tokens":5.7})"))); }, R"json({"kind":"html","schema_id":"s","max_tokens":5})json"},
    {"task inputs with an empty list", [] { return toJson(TaskInputs{std::nullopt, std::vector<std::string>{}}); }, R"json({"from_blackboard":[]})json"},
    {"task inputs read from a non-list",
        [] { return toJson(taskInputsFromJson(Json::parse(R"({"from_user_prompt":true,"from_blackboard":"a"})"))); }, R"json({"from_user_prompt":true})json"},
    {"default task", [] { return toJson(TaskSpec{}); }, R"json({"task_id":"","title":"","description":"","output":{"kind":"markdown"},"inputs":{},"execution":{"agent_role":"","priority":3,"allow_markovian":false,"allow_tools":false},"stop_condition":{"done_when":"artifact_valid"},"depends_on":[]})json"},
    {"fully filled task", [] { return toJson(fullyFilledTask()); }, R"json({"task_id":"t1","title":"Title","description":"Describe","output":{"kind":"json","schema_id":"schema-a","max_tokens":900},"inputs":{"from_user_prompt":false,"from_blackboard":["a","b"]},"execution":{"agent_role":"Critic","priority":5,"allow_markovian":true,"allow_tools":true},"stop_condition":{"done_when":"reviewed"},"depends_on":["t0"],"model_override":"model-x","temperature":2,"steering_version":7,"later":{"k":1}})json"},
    {"task with a fractional temperature",
        [] {
            TaskSpec task;
            // Needs the shortest decimal form that reads back to the same double; printing 0.35
            // with full precision would add digits and break the match.
            task.temperature = 0.35;
            return toJson(task);
        },
        R"json({"task_id":"","title":"","description":"","output":{"kind":"markdown"},"inputs":{},"execution":{"agent_role":"","priority":3,"allow_markovian":false,"allow_tools":false},"stop_condition":{"done_when":"artifact_valid"},"depends_on":[],"temperature":0.35})json"},
    {"task read from a sparse object",
        [] {
            // Priority 2.9 is cut to 2. The empty stop_condition and the string given as output
            // fall back to "artifact_valid" and "markdown". Unknown keys survive the round trip in
            // input order, even when the value is null, so extraA and zz end the text; the
            // ill-typed output is a known key and is not carried over with them.
            return toJson(taskSpecFromJson(Json::parse(
                R"({"task_id":"t","execution":{"priority":2.9},"stop_condition":{},"extraA":[1],"output":"x","zz":null})")));
        },
        R"json({"task_id":"t","title":"","description":"","output":{"kind":"markdown"},"inputs":{},"execution":{"agent_role":"","priority":2,"allow_markovian":false,"allow_tools":false},"stop_condition":{"done_when":"artifact_valid"},"depends_on":[],"extraA":[1],"zz":null})json"},
    {"task read from a non-object", [] { return toJson(taskSpecFromJson(Json::array())); }, R"json({"task_id":"","title":"","description":"","output":{"kind":"markdown"},"inputs":{},"execution":{"agent_role":"","priority":3,"allow_markovian":false,"allow_tools":false},"stop_condition":{"done_when":"artifact_valid"},"depends_on":[]})json"},
    {"edge", [] { return toJson(Edge{"a", "b"}); }, R"json({"from":"a","to":"b"})json"},
    {"default plan", [] { return toJson(Plan{}); }, R"json({"run_id":"","tasks":[],"edges":[],"agent_specs":[],"constraints":{"max_agents":0}})json"},
    {"fully filled plan", [] { return toJson(fullyFilledPlan()); }, R"json({"run_id":"run-9","tasks":[{"task_id":"t1","title":"Title","description":"Describe","output":{"kind":"json","schema_id":"schema-a","max_tokens":900},"inputs":{"from_user_prompt":false,"from_blackboard":["a","b"]},"execution":{"agent_role":"Critic","priority":5,"allow_markovian":true,"allow_tools":true},"stop_condition":{"done_when":"reviewed"},"depends_on":["t0"],"model_override":"model-x","temperature":2,"steering_version":7,"later":{"k":1}},{"task_id":"","title":"","description":"","output":{"kind":"markdown"},"inputs":{},"execution":{"agent_role":"","priority":3,"allow_markovian":false,"allow_tools":false},"stop_condition":{"done_when":"artifact_valid"},"depends_on":[]}],"edges":[{"from":"t0","to":"t1"}],"agent_specs":[{"role":"Critic","provider":"google","model":"g-1","max_tokens_per_call":2048},{"role":"","provider":"","model":"","max_tokens_per_call":4096}],"constraints":{"max_agents":4,"max_time_ms":90000},"metadata":{"zeta":1,"alpha":2},"version":3})json"},
    {"plan read with odd list entries",
        [] {
            // Lists treat a bad entry differently. The task 1 and the agent spec null each become
            // a default record, so those lists keep their length, but the edge 2 is dropped and
            // only {"from":"a"} remains, with to as "". A metadata array is discarded because only
            // an object is accepted, constraints without max_agents get 0, and the unknown "other"
            // is kept.
            return toJson(planFromJson(Json::parse(
                R"({"run_id":"r","tasks":[1,{"task_id":"a"}],"edges":[2,{"from":"a"}],"agent_specs":[null],
                "constraints":{"max_time_ms":10},"metadata":[1],"other":"kept"})")));
        },
        R"json({"run_id":"r","tasks":[{"task_id":"","title":"","description":"","output":{"kind":"markdown"},"inputs":{},"execution":{"agent_role":"","priority":3,"allow_markovian":false,"allow_tools":false},"stop_condition":{"done_when":"artifact_valid"},"depends_on":[]},{"task_id":"a","title":"","description":"","output":{"kind":"markdown"},"inputs":{},"execution":{"agent_role":"","priority":3,"allow_markovian":false,"allow_tools":false},"stop_condition":{"done_when":"artifact_valid"},"depends_on":[]}],"edges":[{"from":"a","to":""}],"agent_specs":[{"role":"","provider":"","model":"","max_tokens_per_call":4096}],"constraints":{"max_agents":0,"max_time_ms":10},"other":"kept"})json"},
    {"plan read with ill-typed lists",
        [] { return toJson(planFromJson(Json::parse(R"({"tasks":{},"edges":"e","constraints":5,"metadata":{}})"))); }, R"json({"run_id":"","tasks":[],"edges":[],"agent_specs":[],"constraints":{"max_agents":0},"metadata":{}})json"},
    {"default artifact", [] { return toJson(Artifact{}); }, R"json({"id":"","task_id":"","kind":"markdown","content":"","timestamp":0})json"},
    {"fully filled artifact", [] { return toJson(fullyFilledArtifact()); }, R"json({"id":"art-1","task_id":"t1","kind":"code","content":"print(1)","schema_id":"s","timestamp":1700000000000,"metadata":{"judge":{"rank":0}},"pinned":true})json"},
    {"artifact read from a sparse object",
        [] { return toJson(artifactFromJson(Json::parse(R"({"content":"c","timestamp":"late","metadata":"m","x":1})"))); },
        R"json({"id":"","task_id":"","kind":"markdown","content":"c","timestamp":0,"x":1})json"},
    {"blackboard read back",
        [] {
            // The non-object entry b is skipped, so a and c remain. Missing fields of those two
            // take the artifact defaults, such as kind "markdown" for a.
            return toJson(blackboardFromJson(Json::parse(R"({"a":{"id":"1"},"b":7,"c":{"kind":"json"}})")));
        },
        R"json({"a":{"id":"1","task_id":"","kind":"markdown","content":"","timestamp":0},"c":{"id":"","task_id":"","kind":"json","content":"","timestamp":0}})json"},
    {"task state with an error", [] { return toJson(TaskState{TaskStatus::Aborted, 3, "Editor", "stopped"}); }, R"json({"status":"aborted","attempts":3,"assigned_agent_role":"Editor","error":"stopped"})json"},
    {"task states read back",
        [] {
            // Unlike the blackboard, a non-object entry is kept here: c, given as 4, becomes a
            // default state. An unknown status word such as "odd" reads as "queued", and attempts
            // 1.5 is cut to 1.
            return toJson(taskStatesFromJson(
                Json::parse(R"({"a":{"status":"running","attempts":1.5},"b":{"status":"odd"},"c":4})")));
        },
        R"json({"a":{"status":"running","attempts":1,"assigned_agent_role":""},"b":{"status":"queued","attempts":0,"assigned_agent_role":""},"c":{"status":"queued","attempts":0,"assigned_agent_role":""}})json"},
    {"default spawn request", [] { return toJson(SpawnRequest{}); }, R"json({"reason":"","role":"","title":"","description":"","output":{"kind":"markdown"},"inputs":{},"depends_on":[],"priority":3,"allow_markovian":false,"allow_tools":false,"include_in_merge":false})json"},
    {"fully filled spawn request", [] { return toJson(fullyFilledSpawnRequest()); }, R"json({"reason":"gap","role":"Reviewer","title":"Review","description":"Check it","output":{"kind":"markdown","schema_id":"sch"},"inputs":{"from_user_prompt":true},"depends_on":["t1","t2"],"priority":1,"allow_markovian":true,"allow_tools":true,"include_in_merge":true})json"},
    {"spawn request read from a sparse object",
        [] {
            // The output object is present but has no kind, so kind reads as "" and not as the
            // "markdown" a default request has. Its max_tokens 3 is absent from the result, and
            // the ill-typed priority falls back to 3.
            return toJson(spawnRequestFromJson(
                Json::parse(R"({"role":"R","output":{"max_tokens":3},"inputs":{"from_blackboard":["k"]},"priority":"p"})")));
        },
        R"json({"reason":"","role":"R","title":"","description":"","output":{"kind":""},"inputs":{"from_blackboard":["k"]},"depends_on":[],"priority":3,"allow_markovian":false,"allow_tools":false,"include_in_merge":false})json"},
    {"spawn ledger entry", [] { return toJson(SpawnLedgerEntry{"s", "r", 9, "why", "Critic", "t", {"a", "b"}}); }, R"json({"spawn_id":"s","run_id":"r","timestamp":9,"reason":"why","role":"Critic","task_id":"t","depends_on":["a","b"]})json"},
    {"default spawn options", [] { return toJson(RunSpawnOptions{}); }, R"json({"allowDynamicSpawn":false})json"},
    {"spawn options read back",
        [] { return toJson(runSpawnOptionsFromJson(Json::parse(R"({"allowDynamicSpawn":true,"max_dynamic_spawns_per_run":2})"))); },
        R"json({"allowDynamicSpawn":true,"max_dynamic_spawns_per_run":2})json"},
    {"verifier issue read from a sparse object",
        [] { return toJson(verifierIssueFromJson(Json::parse(R"({"type":"t","suggested_follow_ups":["x",1]})"))); }, R"json({"type":"t","severity":"","description":"","suggested_follow_ups":["x"]})json"},
    {"default telemetry", [] { return toJson(RunTelemetry{}); }, R"json({"dynamic_agents_spawned":0,"dynamic_spawns":[],"generations":[]})json"},
    {"fully filled telemetry", [] { return toJson(fullyFilledTelemetry()); }, R"json({"dynamic_agents_spawned":2,"dynamic_spawns":[{"spawn_id":"spawn-1","run_id":"run-9","timestamp":5,"reason":"why","role":"Critic","task_id":"t3","depends_on":["t1"]}],"generations":[{"generation":1,"score":0.5},{"generation":2,"score":1}],"evolution_stopped_reason":"plateau","bracket_merge":{"levels":[4,2,1],"synthesisCalls":3},"verified_output_rate":0.75,"fitness_counts":{"pass":3,"fail":1,"skip":2},"baseline":{"verdict":"better"},"steering":["shorter"],"failovers":[{"task_id":"t1"}],"time_budget":{"capMs":60000,"hit":true},"cost":{"usd":0.25},"budget":{"cap":1}})json"},
    {"telemetry with nothing gateable",
        [] {
            RunTelemetry telemetry;
            // Sets the outer optional to an empty inner one, which is stored as null. Assigning
            // std::nullopt would clear the outer one instead, and the key would vanish as it does
            // in the default telemetry case.
            telemetry.verified_output_rate = std::optional<double>();
            // A list that is set but empty is written as [], again distinct from the key being
            // absent.
            telemetry.steering = std::vector<std::string>{};
            return toJson(telemetry);
        },
        R"json({"dynamic_agents_spawned":0,"dynamic_spawns":[],"generations":[],"verified_output_rate":null,"steering":[]})json"},
    {"default result", [] { return toJson(RunResult{}); }, R"json({"run_id":"","plan":{"run_id":"","tasks":[],"edges":[],"agent_specs":[],"constraints":{"max_agents":0}},"blackboard":{},"taskStates":{},"finalArtifact":"","verificationIssues":[],"telemetry":{"dynamic_agents_spawned":0,"dynamic_spawns":[],"generations":[]}})json"},
    {"fully filled result", [] { return toJson(fullyFilledResult()); }, R"json({"run_id":"run-9","plan":{"run_id":"run-9","tasks":[{"task_id":"t1","title":"Title","description":"Describe","output":{"kind":"json","schema_id":"schema-a","max_tokens":900},"inputs":{"from_user_prompt":false,"from_blackboard":["a","b"]},"execution":{"agent_role":"Critic","priority":5,"allow_markovian":true,"allow_tools":true},"stop_condition":{"done_when":"reviewed"},"depends_on":["t0"],"model_override":"model-x","temperature":2,"steering_version":7,"later":{"k":1}},{"task_id":"","title":"","description":"","output":{"kind":"markdown"},"inputs":{},"execution":{"agent_role":"","priority":3,"allow_markovian":false,"allow_tools":false},"stop_condition":{"done_when":"artifact_valid"},"depends_on":[]}],"edges":[{"from":"t0","to":"t1"}],"agent_specs":[{"role":"Critic","provider":"google","model":"g-1","max_tokens_per_call":2048},{"role":"","provider":"","model":"","max_tokens_per_call":4096}],"constraints":{"max_agents":4,"max_time_ms":90000},"metadata":{"zeta":1,"alpha":2},"version":3},"blackboard":{"t1":{"id":"art-1","task_id":"t1","kind":"code","content":"print(1)","schema_id":"s","timestamp":1700000000000,"metadata":{"judge":{"rank":0}},"pinned":true}},"taskStates":{"t1":{"status":"done","attempts":2,"assigned_agent_role":"Critic"},"t2":{"status":"failed","attempts":1,"assigned_agent_role":"Editor","error":"boom"}},"finalArtifact":"final","verificationIssues":[{"type":"gap","severity":"high","description":"Missing part","suggested_follow_ups":["add it"]},{"type":"","severity":"","description":""}],"telemetry":{"dynamic_agents_spawned":2,"dynamic_spawns":[{"spawn_id":"spawn-1","run_id":"run-9","timestamp":5,"reason":"why","role":"Critic","task_id":"t3","depends_on":["t1"]}],"generations":[{"generation":1,"score":0.5},{"generation":2,"score":1}],"evolution_stopped_reason":"plateau","bracket_merge":{"levels":[4,2,1],"synthesisCalls":3},"verified_output_rate":0.75,"fitness_counts":{"pass":3,"fail":1,"skip":2},"baseline":{"verdict":"better"},"steering":["shorter"],"failovers":[{"task_id":"t1"}],"time_budget":{"capMs":60000,"hit":true},"cost":{"usd":0.25},"budget":{"cap":1}}})json"},
};

// Walks the whole table in one test, so a new row needs no test of its own.
TEST(RunRecordEncodings, EveryRecordEncodesAsStoredFilesHoldIt)
{
    for (const auto& entry : RECORD_ENCODINGS) {
        // Adds the case name to failure messages; without it a mismatch would show two long
        // strings but not which row they came from.
        SCOPED_TRACE(entry.name);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. dump() without
        // arguments gives the compact one-line form the stored texts use.
        EXPECT_EQ(entry.encode().dump(), entry.stored);
    }
}

} // namespace
} // namespace zornes::engine
