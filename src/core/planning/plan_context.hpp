#pragma once
// What the plan builders take from the run settings and the local clock. Pure; any thread.

#include "core/engine/zorne_settings.hpp"
#include "core/foundation/json.hpp"

#include <cstdint>

namespace zornes::planning {

/// {maxPages, variantSourceBudget, fetchConcurrency, timeoutMs} of the forage settings.
Json forageConfigOf(const engine::ZorneSettings& settings);

/// The calendar year of the local clock at `millis`.
int localYear(int64_t millis);

} // namespace zornes::planning
