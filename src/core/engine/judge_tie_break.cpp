#include "core/engine/judge_tie_break.hpp"

#include "core/engine/graded_artifacts.hpp"
#include "core/engine/judge_panel.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"

#include <algorithm>

namespace zornes::engine {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TIE_BREAK_LOG = "[ZorneService]";

} // namespace

asio::awaitable<void> runJudgeTieBreak(std::vector<std::pair<std::string, Json>> verdictsByTask, Blackboard& blackboard,
    std::string userPrompt, FitnessGenerate generate, std::vector<gateway::ModelInfo> rotation, CancelSignal signal)
{
    std::vector<std::string> kinds;
    std::vector<std::vector<std::string>> keysByKind;
    for (const auto& [taskId, verdict] : verdictsByTask) {
        if (!verdict.is_object() || textOr(verdict, "status") != "pass" || taskId == reserved::MERGE_KEY)
            continue;
        const Artifact* artifact = blackboard.get(taskId);
        if (!artifact || artifact->flag("bracketNode") || artifact->flag("baseline"))
            continue;
        auto it = std::find(kinds.begin(), kinds.end(), artifact->kind);
        if (it == kinds.end()) {
            kinds.push_back(artifact->kind);
            keysByKind.emplace_back();
            it = kinds.end() - 1;
        }
        keysByKind[static_cast<size_t>(it - kinds.begin())].push_back(taskId);
    }
    for (size_t k = 0; k < kinds.size(); ++k) {
        if (keysByKind[k].size() < 2)
            continue;
        std::optional<JudgeResult> result;
        std::vector<JudgeCandidate> candidates;
        for (const auto& key : keysByKind[k]) {
            const Artifact* artifact = blackboard.get(key);
            candidates.push_back(JudgeCandidate{artifact->id, artifact->kind, artifact->content});
        }
        const GradedArtifacts judged(blackboard, keysByKind[k]);
        try {
            result = co_await runJudgePanel(userPrompt, candidates, generate, rotation, signal);
        } catch (const std::exception& e) {
            log::warn(TIE_BREAK_LOG, "judge tie-break failed; leaving verified set unranked. ({})", e.what());
            continue;
        }
        if (!result->winner)
            continue;
        for (const auto& key : keysByKind[k]) {
            Artifact* artifact = judged.stillGraded(blackboard, key);
            if (!artifact)
                continue;
            auto pos = std::find(result->order.begin(), result->order.end(), artifact->id);
            Json stamp{{"kind", kinds[k]}, {"rank", pos - result->order.begin()}, {"isWinner", *result->winner == artifact->id},
                {"panel", result->panel}};
            for (const auto& ballot : result->ballots) {
                auto c = std::find_if(ballot.critiques.begin(), ballot.critiques.end(),
                    [&](const auto& entry) { return entry.first == artifact->id; });
                if (c != ballot.critiques.end()) {
                    stamp["critique"] = c->second;
                    break;
                }
            }
            artifact->mutableMetadata()["judge"] = stamp;
        }
    }
}

} // namespace zornes::engine
