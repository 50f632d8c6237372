#pragma once
// The findings check: claims the model extracts from a research artifact,
// verified against the web sources allocated to the artifact's task.
// Core thread only.

#include "core/fitness/claim_verification.hpp"
#include "core/fitness/verdict.hpp"

#include <boost/asio/awaitable.hpp>

namespace zornes::fitness {

inline constexpr const char* FINDINGS_FITNESS = "findingsFitness";
inline constexpr const char* EVIDENCE_LABEL = "evidence-verified";

/// The claim extractor's system instruction.
std::string claimExtractorInstruction();

/// The claims in the extractor's reply (at most 20); none when it holds no readable array.
std::vector<Claim> readClaims(const std::string& reply);

/// The sources allocated to the task ("forage:alloc:" + task id); none when missing or unreadable.
std::vector<EvidenceSource> allocatedSources(const engine::Blackboard* blackboard, const std::string& taskId);

/// The verdict for a finished evidence check over `sourceCount` sources.
Verdict findingsVerdictFor(const EvidenceReport& report, size_t sourceCount);

boost::asio::awaitable<Verdict> findingsFitness(engine::Artifact artifact, FitnessContext context);

} // namespace zornes::fitness
