#pragma once
// What every plan of a send carries besides its tasks: the memories injected
// into its prompt, the insight bias that weighted its postures, its wall-clock
// cap, and the spawn options handed to the engine with it. Pure; any thread.

#include "core/engine/run_types.hpp"
#include "core/foundation/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::planning {

/// Shown when a research run cannot reach the web.
extern const std::string DEGRADED_RESEARCH_NOTICE;
/// Shown when a research run's forage read no page.
extern const std::string UNGROUNDED_RESEARCH_NOTICE;

struct RunWideAdditions {
    /// Ids of the ranked memories retrieval returned, in rank order.
    std::vector<std::string> injectedMemoryIds;
    /// The insight ledger's bias {runsConsidered, topRoles [{role, score, total}], note}, when one exists.
    std::optional<Json> insightBias;
    int64_t runTimeCapMinutes = 0;
};

/// Writes `injectedMemoryIds`, `insight` and `max_time_ms` where they apply.
void applyRunWideAdditions(engine::Plan& plan, const RunWideAdditions& additions);

/// The role names of a bias's top roles, best first.
std::vector<std::string> biasTopRoleNames(const Json& bias);

/// "[handleSend] Insight bias active — …" for a bias in use.
void logInsightBias(const Json& bias);

/// {allowDynamicSpawn: yes, max_dynamic_spawns_per_run: 5}, passed with every plan.
engine::RunSpawnOptions planSpawnOptions();

} // namespace zornes::planning
