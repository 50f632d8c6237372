#pragma once
// `ZorneSpawnDecisionEngine`: decides which tasks a running plan grows. After
// a task failure, a merge with contradictions or a failed verification it asks
// for specialist reviewers within the run's spawn headroom; at the end of a
// generation it asks for the offspring of the best variants. It keeps no state
// of its own: every limit comes from the context. One instance serves the run
// service. Core thread only.

#include "core/engine/run_extensions.hpp"
#include "core/evolution/offspring.hpp"

#include <boost/asio/awaitable.hpp>

#include <vector>

namespace zornes::evolution {

/// Tasks a plan may hold beyond its `max_agents` for repair.
inline constexpr int64_t SPAWN_HEADROOM = 4;

class ZorneSpawnDecisionEngine : public engine::SpawnEngine {
public:
    explicit ZorneSpawnDecisionEngine(OffspringDeps deps);

    /// The requests for the situation, in order; never throws (a failure gives none, logged).
    boost::asio::awaitable<std::vector<Json>> evaluate(const engine::SpawnContext& context);

    boost::asio::awaitable<std::vector<Json>> decide(const engine::SpawnContext& context) override;

private:
    /// The reviewers of a failure, a conflict or a failed verification, before the limits cut them.
    std::vector<Json> repairRequests(const engine::SpawnContext& context) const;

    OffspringDeps m_deps;
};

} // namespace zornes::evolution
