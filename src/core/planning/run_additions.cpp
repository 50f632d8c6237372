/*
 * Writes run-wide data into a plan and reports the insight bias to the log. The bias is loosely
 * shaped JSON, so its readers test the shape first and fall back to zero or empty values. Plan
 * fields with no matching addition stay as they were.
 */
#include "core/planning/run_additions.hpp"

#include "core/foundation/logger.hpp"

namespace zornes::planning {

const std::string DEGRADED_RESEARCH_NOTICE =
    "Research mode: web retrieval is unavailable in this build, so this report runs ungrounded and uncited. Use the "
    "desktop app for cited research.";

const std::string UNGROUNDED_RESEARCH_NOTICE =
    "Research mode: no web source could be read for this run, so this report runs ungrounded and uncited.";

namespace {

constexpr size_t kInsightTopRoles = 3;

// Copies the leading entries whole, whatever they hold. biasTopRoleNames skips entries without a
// text role, so the names logged can come from later entries than the ones stored here.
Json firstTopRoles(const Json& bias)
{
    Json roles = Json::array();
    if (!bias.contains("topRoles") || !bias.at("topRoles").is_array())
        return roles;
    const Json& all = bias.at("topRoles");
    for (size_t i = 0; i < all.size() && i < kInsightTopRoles; ++i)
        roles.push_back(all[i]);
    return roles;
}

} // namespace

// Returns the usable names in list order without a limit; logInsightBias applies its own limit of
// three.
std::vector<std::string> biasTopRoleNames(const Json& bias)
{
    std::vector<std::string> names;
    if (!bias.is_object() || !bias.contains("topRoles") || !bias.at("topRoles").is_array())
        return names;
    const Json& roles = bias.at("topRoles");
    for (const Json& entry : roles)
        if (entry.is_object() && entry.contains("role") && entry.at("role").is_string())
            names.push_back(entry.at("role").get<std::string>());
    return names;
}

void logInsightBias(const Json& bias)
{
    std::string roles;
    std::vector<std::string> names = biasTopRoleNames(bias);
    for (size_t i = 0; i < names.size() && i < kInsightTopRoles; ++i)
        roles += (i == 0 ? "" : ", ") + names[i];
    Json runs = bias.is_object() ? bias.value("runsConsidered", Json(0)) : Json(0);
    log::info("[handleSend]", "Insight bias active — {} similar runs, top angles: {}", runs.dump(), roles);
}

void applyRunWideAdditions(engine::Plan& plan, const RunWideAdditions& additions)
{
    if (!additions.injectedMemoryIds.empty())
        plan.mutableMetadata()["injectedMemoryIds"] = additions.injectedMemoryIds;
    if (additions.insightBias && additions.insightBias->is_object()) {
        const Json& bias = *additions.insightBias;
        // Missing members become 0, an empty array or an empty text, so the three keys are present
        // whenever "insight" is written.
        plan.mutableMetadata()["insight"] = Json{{"runsConsidered", bias.value("runsConsidered", Json(0))},
                                                 {"topRoles", firstTopRoles(bias)},
                                                 {"note", bias.value("note", Json(""))}};
    }
    // A cap of 30 minutes becomes 1,800,000 ms. Zero or less means no cap is given, and the plan
    // keeps the limit it has.
    if (additions.runTimeCapMinutes > 0)
        plan.constraints.max_time_ms = additions.runTimeCapMinutes * 60'000;
}

// The values are positional, so they depend on the member order of RunSpawnOptions.
engine::RunSpawnOptions planSpawnOptions()
{
    return engine::RunSpawnOptions{true, 5};
}

} // namespace zornes::planning
