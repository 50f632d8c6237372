#pragma once
// The judge panel: ranks competing artifacts of one kind by asking up to three
// models of the premium rotation (in parallel) for scores and critiques, with
// one role call when no ballot came; many candidates are judged in rounds.
// Holds no state. Core thread only.

#include "core/engine/fitness_generate.hpp"
#include "core/foundation/json.hpp"
#include "core/gateway/registry/model_info.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zornes::engine {

struct JudgeCandidate {
    std::string id;
    std::string kind;
    std::string content;
};

struct JudgeBallot {
    std::string modelId;
    std::string provider;
    std::vector<std::pair<std::string, double>> scores;
    std::vector<std::pair<std::string, std::string>> critiques;
};

struct JudgeResult {
    std::vector<std::string> order;
    std::optional<std::string> winner;
    std::vector<JudgeBallot> ballots;
    /// "cross-family", "single-model" or "none".
    std::string panel = "none";
};

Json toJson(const JudgeResult& result);

/// The panel's system instruction (four lines).
std::string judgeSystemInstruction();
/// The panel's user prompt.
std::string judgeUserPrompt(const std::string& goal, const std::vector<JudgeCandidate>& candidates);
/// A ballot from a reply, or nothing when it holds no JSON object.
std::optional<JudgeBallot> parseJudgeReply(const std::string& reply, const std::vector<JudgeCandidate>& candidates);

/// Ranks the candidates. `rotation` is the premium rotation (its first three judge). More than twelve
/// candidates are judged in rounds of at most twelve, so that no prompt outgrows the judges' context.
boost::asio::awaitable<JudgeResult> runJudgePanel(std::string goal, std::vector<JudgeCandidate> candidates,
    FitnessGenerate generate, std::vector<gateway::ModelInfo> rotation, CancelSignal signal);

} // namespace zornes::engine
