/*
 * Copies the forage settings into the JSON shape that runs and previews share, and turns a
 * timestamp into a local year.
 */
#include "core/planning/plan_context.hpp"

#include <ctime>

namespace zornes::planning {

Json forageConfigOf(const engine::ZorneSettings& settings)
{
    return Json{{"maxPages", settings.forageMaxPages},
                {"variantSourceBudget", settings.forageVariantSourceBudget},
                {"fetchConcurrency", settings.forageFetchConcurrency},
                {"timeoutMs", settings.forageTimeoutMs}};
}

int localYear(int64_t millis)
{
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm local{};
    // The reentrant form fills the caller's own struct, so threads share no buffer. tm_year counts
    // from 1900, so 125 means 2025.
    localtime_r(&seconds, &local);
    return local.tm_year + 1900;
}

} // namespace zornes::planning
