#pragma once
// The records of one zorne run: the plan with its tasks and role bindings, the
// artifacts on the blackboard, the scheduler's task states, spawn requests and
// the run's result with its telemetry. Plain values with JSON codecs that keep
// key order; `metadata` objects and unknown keys stay open JSON so that stored
// records round-trip. Any thread (values only).

#include "core/foundation/json.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zornes::engine {

/// The artifact kinds, in the order validation messages list them.
inline constexpr std::array<std::string_view, 7> OUTPUT_KINDS = {
    "markdown", "html", "code", "json", "code_patch", "findings", "render"};

/// Whether `kind` is one of OUTPUT_KINDS.
bool isOutputKind(std::string_view kind);

/// The model binding of one role within a plan.
struct AgentSpec {
    std::string role;
    std::string provider;
    std::string model;
    int64_t max_tokens_per_call = 4096;

    bool operator==(const AgentSpec&) const = default;
};

struct TaskOutput {
    std::string kind = "markdown";
    std::optional<std::string> schema_id;
    /// Written by model-written graphs; the engine does not read it.
    std::optional<int64_t> max_tokens;
};

struct TaskInputs {
    /// False means the task does not see the user's attachments.
    std::optional<bool> from_user_prompt;
    /// Blackboard keys given as context; two or more make the task a merger.
    std::optional<std::vector<std::string>> from_blackboard;
};

struct TaskExecution {
    std::string agent_role;
    int priority = 3;
    bool allow_markovian = false;
    bool allow_tools = false;
};

/// One node of the task graph. Shared by plan copies and the scheduler, so a
/// change to the live task (steering, failover) is what the runner reads.
struct TaskSpec {
    std::string task_id;
    std::string title;
    std::string description;
    TaskOutput output;
    TaskInputs inputs;
    TaskExecution execution;
    std::string done_when = "artifact_valid";
    std::vector<std::string> depends_on;
    std::optional<std::string> model_override;
    std::optional<double> temperature;
    std::optional<int64_t> steering_version;
    /// Keys this codec does not know, kept for round trips.
    Json extra = Json::object();

    /// Number of blackboard inputs.
    size_t fanIn() const { return inputs.from_blackboard ? inputs.from_blackboard->size() : 0; }
    bool isMerger() const { return fanIn() >= 2; }
};

using TaskPtr = std::shared_ptr<TaskSpec>;

struct Edge {
    std::string from;
    std::string to;

    bool operator==(const Edge&) const = default;
};

struct PlanConstraints {
    int64_t max_agents = 0;
    std::optional<int64_t> max_time_ms;
};

/// The task graph of one run with its role bindings.
struct Plan {
    std::string run_id;
    std::vector<TaskPtr> tasks;
    std::vector<Edge> edges;
    std::vector<AgentSpec> agent_specs;
    PlanConstraints constraints;
    /// An object, or null when absent (read as empty).
    Json metadata = nullptr;
    Json extra = Json::object();

    const TaskPtr* findTask(std::string_view taskId) const;
    const AgentSpec* agentSpecFor(std::string_view role) const;
    /// The metadata field, or null when metadata or the field is absent.
    const Json& meta(std::string_view key) const;
    /// The metadata object, created when absent.
    Json& mutableMetadata();
};

/// The result of one task (or a reserved entry) on the blackboard.
struct Artifact {
    std::string id;
    std::string task_id;
    std::string kind = "markdown";
    std::string content;
    std::optional<std::string> schema_id;
    int64_t timestamp = 0;
    /// An object, or null when absent.
    Json metadata = nullptr;
    Json extra = Json::object();

    const Json& meta(std::string_view key) const;
    Json& mutableMetadata();
    /// A metadata flag that is exactly true.
    bool flag(std::string_view key) const;
};

/// Reserved blackboard keys and their fixed ids.
namespace reserved {
inline constexpr std::string_view MERGE_KEY = "__merge__";
inline constexpr std::string_view MERGE_ARTIFACT_ID = "art-final-merge";
inline constexpr std::string_view MERGE_TASK_ID = "system-merge";
inline constexpr std::string_view SYNTHESIS_KEY = "__synthesis__";
inline constexpr std::string_view SYNTHESIS_ARTIFACT_ID = "art-final-synthesis";
inline constexpr std::string_view SYNTHESIS_TASK_ID = "system-synthesis";
inline constexpr std::string_view BASELINE_KEY = "__baseline__";
inline constexpr std::string_view FORAGE_POOL_KEY = "forage:pool";
inline constexpr std::string_view FORAGE_POOL_ARTIFACT_ID = "forage-pool-root";
inline constexpr std::string_view FORAGE_TASK_ID = "system-forage";
inline constexpr std::string_view FORAGE_ALLOC_PREFIX = "forage:alloc:";
inline constexpr std::string_view FORAGE_ALLOC_ID_PREFIX = "forage-alloc-";

/// Whether a blackboard key is one of the reserved keys (forage allocations included).
bool isReservedKey(std::string_view key);
} // namespace reserved

/// A map from key to artifact that keeps insertion order; replacing an entry keeps its place. Every entry
/// carries the revision of its last possible change (a set, or a mutable access), so that a reader can tell
/// what changed since it last looked without comparing contents; revisions compare only within one
/// `instance()`, and a copy is another instance.
class Blackboard {
public:
    using Entry = std::pair<std::string, Artifact>;

    void set(const std::string& key, Artifact artifact);
    const Artifact* get(std::string_view key) const;
    /// Mutable access; counts as a change of the entry.
    Artifact* find(std::string_view key);
    bool contains(std::string_view key) const { return get(key) != nullptr; }
    bool erase(std::string_view key);
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const std::vector<Entry>& entries() const { return m_entries; }
    std::vector<Entry>::const_iterator begin() const { return m_entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return m_entries.end(); }
    /// The revision of the entry at `index` in `entries()`.
    uint64_t revisionAt(size_t index) const { return m_revisions[index]; }
    /// Which blackboard the revisions belong to.
    uint64_t instance() const { return m_instance.value; }

private:
    /// An id that every construction, copy and move makes afresh.
    struct FreshInstance {
        FreshInstance() : value(next()) {}
        FreshInstance(const FreshInstance&) : value(next()) {}
        FreshInstance& operator=(const FreshInstance&)
        {
            value = next();
            return *this;
        }
        static uint64_t next();
        uint64_t value;
    };

    std::vector<Entry> m_entries;
    std::vector<uint64_t> m_revisions;
    std::unordered_map<std::string, size_t> m_index;
    uint64_t m_revision = 0;
    FreshInstance m_instance;
};

enum class TaskStatus { Queued, Running, Done, Failed, Aborted };

std::string_view toString(TaskStatus status);
std::optional<TaskStatus> parseTaskStatus(std::string_view text);
inline bool isTerminal(TaskStatus s) { return s == TaskStatus::Done || s == TaskStatus::Failed || s == TaskStatus::Aborted; }

/// The scheduler's view of one task.
struct TaskState {
    TaskStatus status = TaskStatus::Queued;
    int64_t attempts = 0;
    std::string assigned_agent_role;
    std::optional<std::string> error;

    bool operator==(const TaskState&) const = default;
};

/// Task states in the scheduler's node order.
using TaskStateMap = std::vector<std::pair<std::string, TaskState>>;

/// A request to append one task while the run goes on.
struct SpawnRequest {
    std::string reason;
    std::string role;
    std::string title;
    std::string description;
    TaskOutput output;
    TaskInputs inputs;
    std::vector<std::string> depends_on;
    int priority = 3;
    bool allow_markovian = false;
    bool allow_tools = false;
    bool include_in_merge = false;
};

/// The telemetry record of one appended task.
struct SpawnLedgerEntry {
    std::string spawn_id;
    std::string run_id;
    int64_t timestamp = 0;
    std::string reason;
    std::string role;
    std::string task_id;
    std::vector<std::string> depends_on;
};

/// Per-run switches of the run driver.
struct RunSpawnOptions {
    bool allowDynamicSpawn = false;
    /// 0 or absent means 3.
    std::optional<int64_t> max_dynamic_spawns_per_run;

    int64_t spawnCap() const
    {
        return max_dynamic_spawns_per_run && *max_dynamic_spawns_per_run > 0 ? *max_dynamic_spawns_per_run : 3;
    }
};

/// One problem the verifier found (its producer lands with verification).
struct VerifierIssue {
    std::string type;
    std::string severity;
    std::string description;
    std::optional<std::vector<std::string>> suggested_follow_ups;
};

struct GenerationScore {
    int64_t generation = 1;
    double score = 0;
};

struct BracketMergeTelemetry {
    std::vector<int64_t> levels;
    int64_t synthesisCalls = 0;
};

struct TimeBudgetTelemetry {
    int64_t capMs = 0;
    bool hit = false;
};

struct FitnessCounts {
    int64_t pass = 0;
    int64_t fail = 0;
    int64_t skip = 0;
};

struct RunTelemetry {
    int64_t dynamic_agents_spawned = 0;
    std::vector<SpawnLedgerEntry> dynamic_spawns;
    std::vector<GenerationScore> generations;
    std::optional<std::string> evolution_stopped_reason;
    std::optional<BracketMergeTelemetry> bracket_merge;
    /// Absent when verification did not grade; null (nullopt inside) when nothing could be gated.
    std::optional<std::optional<double>> verified_output_rate;
    std::optional<FitnessCounts> fitness_counts;
    /// {verdict, artifactId}.
    Json baseline = nullptr;
    std::optional<std::vector<std::string>> steering;
    Json failovers = nullptr;
    std::optional<TimeBudgetTelemetry> time_budget;
    Json cost = nullptr;
    Json budget = nullptr;
};

/// What the run driver's `run` returns.
struct RunResult {
    std::string run_id;
    Plan plan;
    Blackboard blackboard;
    TaskStateMap taskStates;
    std::string finalArtifact;
    std::vector<VerifierIssue> verificationIssues;
    RunTelemetry telemetry;
};

// ---- JSON codecs ------------------------------------------------------------
// Readers are lenient: a missing or ill-typed field reads as "not set".

Json toJson(const AgentSpec& spec);
AgentSpec agentSpecFromJson(const Json& json);
Json toJson(const TaskOutput& output);
TaskOutput taskOutputFromJson(const Json& json);
Json toJson(const TaskInputs& inputs);
TaskInputs taskInputsFromJson(const Json& json);
Json toJson(const TaskSpec& task);
TaskSpec taskSpecFromJson(const Json& json);
Json toJson(const Edge& edge);
Json toJson(const Plan& plan);
Plan planFromJson(const Json& json);
/// A plan whose tasks are fresh copies, not shared with `plan`.
Plan deepCopy(const Plan& plan);
Json toJson(const Artifact& artifact);
Artifact artifactFromJson(const Json& json);
Json toJson(const Blackboard& blackboard);
Blackboard blackboardFromJson(const Json& json);
Json toJson(const TaskState& state);
TaskState taskStateFromJson(const Json& json);
Json toJson(const TaskStateMap& states);
TaskStateMap taskStatesFromJson(const Json& json);
Json toJson(const SpawnRequest& request);
/// The request as given by a producer; validation (task_graph) reads the JSON form.
SpawnRequest spawnRequestFromJson(const Json& json);
Json toJson(const SpawnLedgerEntry& entry);
Json toJson(const RunSpawnOptions& options);
RunSpawnOptions runSpawnOptionsFromJson(const Json& json);
Json toJson(const VerifierIssue& issue);
VerifierIssue verifierIssueFromJson(const Json& json);
Json toJson(const RunTelemetry& telemetry);
Json toJson(const RunResult& result);

} // namespace zornes::engine
