#pragma once
// The plan builders: the worker binding every plan shares, the fan-out plan of
// create and research runs with its research, forage and baseline metadata,
// the writer/review plan, the model-written task graph (`planDag`) with the
// flat fan-out as its fallback, the research answer block and the sources
// appendix of a research report. Pure builders, except `planDag` and
// `buildRunPlan`, which await the model on the core thread.

#include "core/engine/run_types.hpp"
#include "core/foundation/json.hpp"
#include "core/planning/angle_planner.hpp"
#include "core/planning/variant_brief.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::gateway {
class ModelRegistry;
}

namespace zornes::planning {

/// Appended to the prompt of every research run.
extern const std::string RESEARCH_MODE_BLOCK;
/// System prompt of the task-graph planner for create runs.
extern const std::string DAG_PLANNER_PROMPT;
/// System prompt of the task-graph planner for research runs.
extern const std::string RESEARCH_PLANNER_PROMPT;
/// The review lenses, cycled by reviewer number.
extern const std::vector<std::string> WRITER_LENSES;

inline constexpr std::string_view DEFAULT_WORKER_PROVIDER = "google";
inline constexpr std::string_view DEFAULT_WORKER_MODEL = "gemini-3-flash-preview";

/// The model every task of a plan is bound to.
struct WorkerBinding {
    std::string provider{DEFAULT_WORKER_PROVIDER};
    std::string model{DEFAULT_WORKER_MODEL};
    /// Model ids of the worker's mix policy in priority order; empty without one.
    std::vector<std::string> rotation;
    int64_t maxTokensPerCall = 1024;
};

/// The CODE_GEN binding: the mix rotation's first model, else the first available, else the routed model.
/// `chunkSize` is floored, and the limit is at least 1,024.
WorkerBinding resolveWorkerBinding(gateway::ModelRegistry& registry, double chunkSize);

/// "task-variant-" + n in at least three digits.
std::string variantTaskId(int number);

struct FanOutInput {
    std::string runId;
    int count = 5;
    /// "markdown" or "html".
    std::string medium = "markdown";
    bool toolPath = false;
    std::vector<VariantAngle> angles;
    /// The prompt the briefs quote (the assembled prompt).
    std::string prompt;
    WorkerBinding worker;
    bool temperatureVarianceEnabled = true;
    VariantRoleContext roles;
};

/// One task per variant, no edges, one agent spec per role, `max_agents` max(15, n + 5).
engine::Plan buildFanOutPlan(const FanOutInput& input);

struct WriterPlanInput {
    std::string runId;
    std::string provider;
    std::string model;
    int64_t maxTokensPerCall = 1024;
    int reviewerCount = 3;
    std::optional<int> versionCount;
};

/// Reviews, their digest, the edit and the alternate versions.
engine::Plan buildWriterPlan(const WriterPlanInput& input);

/// 2 when the prompt names versions, alternatives, a rewrite or a variation as a whole word, else 0.
int writerVersionCount(std::string_view prompt);

/// Whether a create prompt asks for sourced facts (whole words, any case).
bool promptAsksForSources(std::string_view prompt);

/// The model call `planDag` makes: prompt, system instruction, routing role.
using DagGenerate =
    std::function<boost::asio::awaitable<std::string>(std::string prompt, std::string system, std::string role)>;

struct PlanDagInput {
    std::string userPrompt;
    std::string runId;
    engine::Plan fallbackPlan;
    std::string defaultProvider;
    std::string defaultModel;
    int64_t maxTokensPerCall = 1024;
    DagGenerate generate;
    std::optional<std::string> systemPromptOverride;
};

struct PlanDagResult {
    engine::Plan plan;
    bool usedPlanner = false;
    /// Why the fallback was used.
    std::optional<std::string> reason;
};

/// Reads a plan from the model's reply and checks it; never raises.
PlanDagResult planFromDagReply(const PlanDagInput& input, const std::string& reply);

/// Asks the planner model for a task graph; falls back to `fallbackPlan` with a reason. Never raises.
boost::asio::awaitable<PlanDagResult> planDag(PlanDagInput input);

/// The "## Sources" appendix of a forage trace; empty without a successful capture.
std::string buildSourcesSection(const Json& trace);

/// What the fan-out, forage and graph steps of a create or research run read.
struct RunPlanRequest {
    std::string runId;
    /// The trimmed prompt as typed.
    std::string prompt;
    /// The assembled prompt every task sees.
    std::string assembledPrompt;
    /// "create" or "research".
    std::string mode = "create";
    bool degraded = false;
    int count = 5;
    std::string medium = "markdown";
    bool toolPath = false;
    bool compareBaseline = false;
    WorkerBinding worker;
    VariantRoleContext roles;
    bool temperatureVarianceEnabled = true;
    bool forageEnabled = true;
    bool webRetrievalSupported = true;
    bool dagPlannerEnabled = false;
    /// {maxPages, variantSourceBudget, fetchConcurrency, timeoutMs}.
    Json forageConfig = Json::object();
    int referenceYear = 0;
    GenerateForMode generate;
    SignatureEmbedder embedder;
};

/// Fan-out steps 2 to 6 over the given angles: tasks, forage, research metadata, baseline. Pure.
engine::Plan buildFanOutRunPlan(const RunPlanRequest& request, std::vector<VariantAngle> angles);

/// Fan-out steps 1 to 7: angles, tasks, forage, research metadata, baseline, model-written graph.
boost::asio::awaitable<engine::Plan> buildRunPlan(RunPlanRequest request);

/// The role choice's context: the posture table's names and lookup by perspective, the bias's top roles.
VariantRoleContext postureRoleContext(bool toolPath, bool rolePosturesEnabled, std::vector<std::string> biasTopRoles);

} // namespace zornes::planning
