#pragma once
// The judge tie-break of a verified generation: the passing artifacts of each
// kind are ranked by the judge panel and each gets its rank, whether it won and
// its critique under its `judge` metadata. Holds no state. Core thread only.

#include "core/engine/fitness_generate.hpp"
#include "core/engine/run_types.hpp"
#include "core/gateway/registry/model_info.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>
#include <vector>

namespace zornes::engine {

/// Ranks the passing artifacts of each kind with the judge panel and stamps the ranks.
boost::asio::awaitable<void> runJudgeTieBreak(std::vector<std::pair<std::string, Json>> verdictsByTask,
    Blackboard& blackboard, std::string userPrompt, FitnessGenerate generate, std::vector<gateway::ModelInfo> rotation,
    CancelSignal signal);

} // namespace zornes::engine
