#pragma once
// Seams where later subsystems plug into a run: the verifier (graded fitness
// of a population and of one artifact), the spawn engine (reviewers for a
// conflict report or failed verification, offspring of evolution) and the
// forager (web sources gathered before the variants write). None is
// installed until those subsystems land; the run driver then runs with the
// feature absent. Core thread only.

#include "core/engine/fitness_generate.hpp"
#include "core/engine/run_types.hpp"
#include "core/engine/zorne_merger.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zornes::engine {

struct VerificationOutcome {
    bool passesVerification = true;
    std::vector<VerifierIssue> issues;
    /// Verdicts (Verdict JSON) by task id.
    std::vector<std::pair<std::string, Json>> verdictsByTask;
    /// The verifier's one-line summary.
    std::string summaryLine;
    /// The population score (passes ÷ gated; 0.5 when nothing could be gated).
    double score = 0.5;
    /// Whether verdicts were graded (false on the legacy string path).
    bool graded = false;
    std::optional<double> verifiedOutputRate;
    FitnessCounts counts;
};

class RunVerifier {
public:
    virtual ~RunVerifier() = default;

    /// Grades the blackboard entries under `keys` (reusing stamped verdicts of unchanged content).
    virtual boost::asio::awaitable<VerificationOutcome> verify(const std::vector<std::string>& keys, const Plan& plan,
        const Blackboard& blackboard, CancelSignal signal, const FitnessGenerate& generate) = 0;
    /// The legacy check of the merged document, used while graded fitness is off.
    virtual boost::asio::awaitable<VerificationOutcome> legacyCheck(const std::string& mergedContent, CancelSignal signal) = 0;
    /// The verdict of one artifact (the baseline's).
    virtual boost::asio::awaitable<Json> evaluate(const Artifact& artifact, const Plan& plan, CancelSignal signal,
        const FitnessGenerate& generate) = 0;
};

struct SpawnContext {
    const Plan* plan = nullptr;
    const Blackboard* blackboard = nullptr;
    TaskStateMap taskStates;
    RunSpawnOptions spawnOptions;
    /// After a task failure: the task, its error and the validation errors of its output.
    std::optional<std::string> failedTaskId;
    std::string failureError;
    std::vector<std::string> validationErrors;
    std::optional<ConflictReport> mergeConflictReport;
    std::vector<VerifierIssue> verifierIssues;
    std::string mergedContent;
    int64_t taskCount = 0;
    int64_t spawnCount = 0;
    bool generationComplete = false;
    int64_t generation = 0;
    std::vector<std::pair<std::string, Json>> fitnessByTask;
    std::string userPrompt;
    const FitnessGenerate* generate = nullptr;
    CancelSignal signal;
};

class SpawnEngine {
public:
    virtual ~SpawnEngine() = default;

    /// Spawn requests (JSON) for the situation; may be empty.
    virtual boost::asio::awaitable<std::vector<Json>> decide(const SpawnContext& context) = 0;
};

/// What the forage pre-phase leaves for a run.
struct ForagePhaseOutcome {
    /// Blackboard entries by key ("forage:alloc:" + task id, "forage:pool").
    std::vector<std::pair<std::string, Artifact>> entries;
    /// The plan's forage metadata after the phase (with foraged, citationRequired and stats).
    Json forage = Json::object();
    /// What the phase did, for the run's log.
    std::string summary;
};

class RunForager {
public:
    virtual ~RunForager() = default;

    /// Gathers and allocates sources for the variants, as the plan's `forage` metadata asks.
    virtual boost::asio::awaitable<ForagePhaseOutcome> forage(Json forage, std::vector<std::string> variantTaskIds,
        int followUpMaxPages, CancelSignal signal) = 0;
};

} // namespace zornes::engine
