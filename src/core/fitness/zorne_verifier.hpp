#pragma once
// `ZorneVerifier`: turns grading into problems a run can act on. With graded
// fitness it grades a population and makes every failed or skipped verdict a
// VerifierIssue; otherwise three string checks of the merged document. It is
// the run driver's RunVerifier; one instance serves the application.
// Core thread only.

#include "core/engine/run_extensions.hpp"
#include "core/fitness/fitness_aggregate.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::fitness {

struct VerificationResult {
    bool passesVerification = true;
    std::vector<engine::VerifierIssue> issues;
    /// Absent on the string path.
    std::optional<FitnessSummary> fitness;
};

/// The issue a verdict raises: none for a pass.
std::optional<engine::VerifierIssue> verdictToIssue(const Json& verdict);

class ZorneVerifier : public engine::RunVerifier {
public:
    explicit ZorneVerifier(FitnessServices services) : m_services(std::move(services)) {}

    /// Grades the artifacts and lists their issues.
    boost::asio::awaitable<VerificationResult> verifyArtifacts(std::vector<engine::Artifact> artifacts,
        FitnessContext context);
    /// The string path over the merged document.
    VerificationResult verifyText(const std::string& mergedContent) const;

    boost::asio::awaitable<engine::VerificationOutcome> verify(const std::vector<std::string>& keys,
        const engine::Plan& plan, const engine::Blackboard& blackboard, CancelSignal signal,
        const engine::FitnessGenerate& generate) override;
    boost::asio::awaitable<engine::VerificationOutcome> legacyCheck(const std::string& mergedContent,
        CancelSignal signal) override;
    boost::asio::awaitable<Json> evaluate(const engine::Artifact& artifact, const engine::Plan& plan, CancelSignal signal,
        const engine::FitnessGenerate& generate) override;

    const FitnessServices& services() const { return m_services; }

private:
    FitnessServices m_services;
};

} // namespace zornes::fitness
