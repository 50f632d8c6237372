#pragma once
// The mining generator the core installs: one worker-role ("CODE_GEN") call
// through planning's model function with the system instruction and at most
// 1,024 output tokens; a failed call is logged and reads as an empty answer,
// so mining captures directly.
// Core thread only.

#include "core/memory/memory_mining.hpp"
#include "core/planning/generate_for_mode.hpp"

#include <string>

namespace zornes::memory {

/// The answer's ceiling of a mining call.
inline constexpr int64_t MINING_OUTPUT_TOKENS = 1024;

/// `services` must outlive the generator; `failureLog` is the line logged when the call throws.
MiningGenerator gatewayMiningGenerator(const planning::GenerateForModeServices& services, std::string failureLog);

inline constexpr const char* INTERACTION_GENERATOR_FAILED = "[R-UDU mining] generator threw, falling back to direct capture";
inline constexpr const char* DOCUMENT_GENERATOR_FAILED = "[R-UDU document mining] generator threw, fallback engages";

} // namespace zornes::memory
