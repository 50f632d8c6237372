#pragma once
// Grading artifacts by their kind: the registry of checks, the grading of one
// artifact (reuse of a stamped verdict of unchanged content, the tool-output
// check first, a raising check read as a skip) and the concurrent grading of
// a population into a FitnessSummary with its one-line summary.
// Core thread only.

#include "core/fitness/fitness_context.hpp"
#include "core/fitness/verdict.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zornes::fitness {

/// At most this many checks of one population run at once (renders, processes).
inline constexpr size_t MAX_CONCURRENT_CHECKS = 4;

struct FitnessSummary {
    /// Full verdicts (with the artifact's ids and hash), in artifact order.
    std::vector<Json> verdicts;
    /// Task id to verdict, first-seen order; a later verdict of the task replaces an earlier one.
    std::vector<std::pair<std::string, Json>> byTask;
    int64_t pass = 0;
    int64_t fail = 0;
    int64_t skip = 0;
    bool passesVerification = true;
    /// pass ÷ (pass + fail); none when nothing was gateable.
    std::optional<double> verifiedOutputRate;
    std::string line;
};

/// The check's name for the kind, or none when no check grades it.
std::optional<std::string> evaluatorForKind(const std::string& kind);

/// The verdict of one artifact; never throws.
boost::asio::awaitable<Json> evaluateArtifactFitness(engine::Artifact artifact, FitnessContext context);

/// Grades every artifact, concurrently, and sums them up.
boost::asio::awaitable<FitnessSummary> aggregateFitness(std::vector<engine::Artifact> artifacts, FitnessContext context);

/// Counts, rate and line of a list of verdicts.
FitnessSummary summarize(std::vector<Json> verdicts);

/// The population's score: pass ÷ (pass + fail) over gateable verdicts (not the
/// merged document's, not findings without verified evidence); 0.5 when none.
double populationScore(const std::vector<Json>& verdicts);

} // namespace zornes::fitness
