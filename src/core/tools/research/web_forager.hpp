#pragma once
// The run driver's forage pre-phase over the web retrieval service: runs the
// forage a plan asks for and turns its result into the blackboard entries the
// variants and the merger read ("forage:alloc:" + task id with each variant's
// labelled sources and excerpts, "forage:pool" with the source map and the
// stored trace) and the plan's forage metadata (foraged, stats). Core thread.

#include "core/engine/run_extensions.hpp"
#include "core/tools/research/forage.hpp"

namespace zornes::tools::research {

/// The characters of a captured page given to a variant as its source's excerpt.
inline constexpr int64_t SOURCE_EXCERPT_LIMIT = 8'000;

/// The phase's outcome for a finished forage.
engine::ForagePhaseOutcome foragePhaseOutcome(const ForageResult& result, Json forage,
                                              const std::vector<std::string>& variantTaskIds);

class WebForager : public engine::RunForager {
public:
    explicit WebForager(web::WebRetrievalService& service) : m_service(service) {}

    boost::asio::awaitable<engine::ForagePhaseOutcome> forage(Json forage, std::vector<std::string> variantTaskIds,
                                                              int followUpMaxPages, CancelSignal signal) override;

private:
    web::WebRetrievalService& m_service;
};

} // namespace zornes::tools::research
