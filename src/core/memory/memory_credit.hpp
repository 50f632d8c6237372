#pragma once
// The credit a finished run gives the memories its prompt carried: when the
// run's verified-output rate is unknown or at least one half, each of those
// memories still stored gets the "helpful" feedback from the system, logged
// with the run's outcome as its source. Core thread only.

#include "core/memory/memory_store.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::memory {

inline constexpr double CREDIT_LEAST_VERIFIED_RATE = 0.5;

/// The number of memories credited; a failure is logged and gives 0.
std::size_t creditInjectedMemories(HmemStore& store, const std::vector<std::string>& ids,
                                   std::optional<double> verifiedRate);

} // namespace zornes::memory
