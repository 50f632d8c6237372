/*
 * Decides which tasks to add to a running plan. evaluate either hands a completed generation to
 * offspring creation or gathers repair requests and cuts them to the room left; the two paths
 * never mix in one call. Repair requests are listed in a fixed order of checks, and since the cut
 * removes from the end, that order is also their precedence. A standard exception on either path
 * is logged and answered with no tasks, so a failed evaluation does not stop the run.
 */
#include "core/evolution/zorne_spawn_decision_engine.hpp"

#include "core/evolution/spawn_requests.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"

#include <algorithm>

namespace zornes::evolution {

namespace {

constexpr std::string_view ZORNE_SPAWN_DECISION_ENGINE_LOG = "[ZorneSpawnDecisionEngine]";

// Compares with the exact role text set by the request builders; a different spelling would let a
// second specialist of the same role in.
bool hasRole(const std::vector<Json>& requests, std::string_view role)
{
    return std::any_of(requests.begin(), requests.end(), [&](const Json& r) { return textOr(r, "role") == role; });
}

// An unknown task counts as 0 attempts, which keeps the stabilizer check from firing for it.
int64_t attemptsOf(const engine::SpawnContext& context, const std::string& taskId)
{
    for (const auto& [id, state] : context.taskStates)
        if (id == taskId)
            return state.attempts;
    return 0;
}

} // namespace

ZorneSpawnDecisionEngine::ZorneSpawnDecisionEngine(OffspringDeps deps) : m_deps(std::move(deps)) {}

// The context is held by reference across suspension, so the caller must keep it alive until the
// awaited result arrives.
boost::asio::awaitable<std::vector<Json>> ZorneSpawnDecisionEngine::decide(const engine::SpawnContext& context)
{
    co_return co_await evaluate(context);
}

boost::asio::awaitable<std::vector<Json>> ZorneSpawnDecisionEngine::evaluate(const engine::SpawnContext& context)
{
    if (!context.spawnOptions.allowDynamicSpawn)
        co_return std::vector<Json>{};
    try {
        // Offspring: the run driver sizes the plan for them itself.
        if (context.generationComplete && !context.fitnessByTask.empty())
            co_return co_await createOffspringRequests(context, m_deps);
        // Without a plan the ceiling is the headroom alone.
        const int64_t ceiling = (context.plan ? context.plan->constraints.max_agents : 0) + SPAWN_HEADROOM;
        const int64_t allowance = context.spawnOptions.spawnCap();
        // This check keeps both differences below positive; a negative one cast to size_t would
        // become a huge room and lift the limit.
        if (context.taskCount >= ceiling || context.spawnCount >= allowance)
            co_return std::vector<Json>{};
        std::vector<Json> requests = repairRequests(context);
        // The tighter limit wins: ceiling 12 with 10 tasks leaves 2, allowance 5 with 4 spawned
        // leaves 1, so one request passes.
        const auto room = static_cast<size_t>(std::min(ceiling - context.taskCount, allowance - context.spawnCount));
        if (requests.size() > room)
            requests.resize(room);
        co_return requests;
    } catch (const std::exception& e) {
        log::warn(ZORNE_SPAWN_DECISION_ENGINE_LOG, "spawn evaluation failed; no tasks added. ({})", e.what());
    }
    co_return std::vector<Json>{};
}

std::vector<Json> ZorneSpawnDecisionEngine::repairRequests(const engine::SpawnContext& context) const
{
    std::vector<Json> requests;
    // Exactly two attempts, not two or more, so a third failure does not ask for the stabilizer
    // again through this check.
    if (context.failedTaskId && attemptsOf(context, *context.failedTaskId) == 2 && !context.validationErrors.empty())
        requests.push_back(createSchemaStabilizerRequest(context));
    for (const auto& issue : context.verifierIssues) {
        if (issue.severity != "critical" && issue.severity != "high")
            continue;
        // Follow-ups are added before the type checks, so a security issue that already suggested
        // "security_review" gets no second Security Hawk below.
        if (issue.suggested_follow_ups)
            for (const auto& followUp : *issue.suggested_follow_ups)
                if (auto request = mapFollowUpToRequest(followUp, context))
                    requests.push_back(std::move(*request));
        if (issue.type == "schema_violation" && !hasRole(requests, "Schema Stabilizer"))
            requests.push_back(createSchemaStabilizerRequest(context));
        if (issue.type.find("security") != std::string::npos && !hasRole(requests, "Security Hawk"))
            requests.push_back(createSecurityHawkRequest(context));
    }
    if (context.mergeConflictReport && !hasRole(requests, "Conflict Resolver"))
        requests.push_back(createConflictResolverRequest(context));
    const bool critical = std::any_of(context.verifierIssues.begin(), context.verifierIssues.end(),
        [](const engine::VerifierIssue& issue) { return issue.severity == "critical"; });
    // The prosecutor reads the merged document, so it needs merged content as well as a critical
    // issue; a high one is not enough.
    if (!context.mergedContent.empty() && !context.verifierIssues.empty() && critical
        && !hasRole(requests, "Edge Case Prosecutor"))
        requests.push_back(createEdgeCaseProsecutorRequest(context));
    return requests;
}

} // namespace zornes::evolution
