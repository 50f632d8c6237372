#pragma once
// The checks that keep a task graph sound (graph, spawn request, model-written
// plan) and the all-or-nothing append of tasks while a run goes on, with its
// caps. Pure functions over values; core thread (the random tail comes from
// the injected sources).

#include "core/engine/run_types.hpp"
#include "core/foundation/sources.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zornes::engine {

struct ValidationResult {
    bool valid = true;
    std::vector<std::string> errors;
};

/// Dependencies on the task itself or on unknown ids (in `depends_on` and in the edges), and a dependency
/// cycle, each named by its task ids.
ValidationResult validateTaskGraph(const std::vector<TaskPtr>& tasks, const std::vector<Edge>& edges);
/// Refuses a plan the scheduler could never finish: throws CoreError "invalid_plan" with every fault of
/// `validateTaskGraph`. Every plan handed to the engine passes through it first.
void requireRunnablePlan(const Plan& plan);
ValidationResult validateSpawnRequest(const Json& request);
/// A model-written plan, as JSON, against the known roles.
ValidationResult validatePlan(const Json& plan, const std::vector<std::string>& knownRoles);

/// The dynamic-role table: the entry of a role name, or nothing.
using RoleRegistry = std::function<std::optional<AgentSpec>(const std::string& role)>;

struct AppendResult {
    Plan plan;
    std::vector<std::string> addedTaskIds;
    std::vector<TaskPtr> addedSpecs;
    std::vector<Edge> addedEdges;
    std::optional<std::string> error;
};

struct AppendCaps {
    int64_t maxAgents = 0;
    int64_t spawnedSoFar = 0;
    int64_t maxSpawns = 0;
};

/// Appends one task per request, or nothing at all on the first error.
/// `minTokensPerCall` is the larger of 1,024 and the chunked engine's chunk size.
AppendResult appendDynamicTasks(const Plan& plan, const std::vector<Json>& requests, const RoleRegistry& roles,
    const AppendCaps& caps, const Sources& sources, int64_t minTokensPerCall = 1024);

/// Rewrites a producer's request so it depends on task ids: artifact ids become the
/// task id whose artifact they are, reserved keys leave `depends_on` (they stay inputs).
Json wireRequestToTasks(const Json& request, const Plan& plan, const Blackboard& blackboard);

} // namespace zornes::engine
