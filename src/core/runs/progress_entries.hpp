#pragma once
// The run lifecycle's progress map: each run's progress, in the order runs
// first reported it. Ended runs' entries are kept only for the newest few, so
// the map (and the "runs.state" answer carrying it) does not grow with every
// run; the page and the bridge read an older run's counts from its record.
// Core thread only.

#include "core/runs/run_records.hpp"

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zornes::runs {

using ProgressEntries = std::vector<std::pair<std::string, RunProgress>>;

/// How many entries of runs no longer in flight the lifecycle keeps.
inline constexpr std::size_t KEPT_ENDED_PROGRESS = 32;

/// Drops the oldest entries of runs not in `inFlight` until at most `keep` of those are left.
void dropOldestEnded(ProgressEntries& entries, const std::set<std::string>& inFlight, std::size_t keep);

} // namespace zornes::runs
