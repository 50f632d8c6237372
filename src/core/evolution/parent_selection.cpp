/*
 * Narrows a finished generation's verdicts to the few that may breed. withoutCutChains filters on
 * artifact metadata, selectElites grades what it is given and keeps one kind, and
 * verdictFitnessSummary words a single verdict for the breeder's prompt. The three share no state
 * and do not call each other, so a caller that wants cut chains excluded has to filter before
 * selecting.
 */
#include "core/evolution/parent_selection.hpp"

#include "core/engine/generation_score.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/json_fields.hpp"

#include <algorithm>
#include <map>

namespace zornes::evolution {

namespace {

/// Evidence of this length (characters) or more counts as full strength.
constexpr double FULL_STRENGTH_LENGTH = 5000;
/// Tool output of this length or more counts as full strength.
constexpr double FULL_STRENGTH_OUTPUT = 500;

// Grading record that lives only inside selectElites; rank is 2 for a pass and 1 for any other
// status that got through.
struct Candidate {
    EliteEntry entry;
    int rank = 0;
    double strength = 0;
};

// A numeric length takes precedence over output text: length 2500 gives 0.5, and without a length,
// 125 UTF-16 units of output give 0.25. With neither, a pass sits in the middle at 0.5 and
// anything else at 0.
double strengthOf(const Json& verdict, bool passed)
{
    const Json& evidence = objectAt(verdict, "evidence");
    if (const Json* length = fieldOf(evidence, "length"); length && length->is_number())
        return std::min(1.0, length->get<double>() / FULL_STRENGTH_LENGTH);
    if (const Json* output = fieldOf(evidence, "output"); output && output->is_string())
        return std::min(1.0, static_cast<double>(js::jsLength(output->get<std::string>())) / FULL_STRENGTH_OUTPUT);
    return passed ? 0.5 : 0;
}

} // namespace

VerdictMap withoutCutChains(const VerdictMap& verdicts, const engine::Blackboard* blackboard)
{
    VerdictMap kept;
    for (const auto& entry : verdicts) {
        // Only an artifact that is found and flagged drops its verdict; with no blackboard, or no
        // artifact under the id, the verdict stays.
        const engine::Artifact* artifact = blackboard ? blackboard->get(entry.first) : nullptr;
        if (artifact && artifact->meta("markovianIncomplete") == true)
            continue;
        kept.push_back(entry);
    }
    return kept;
}

std::vector<EliteEntry> selectElites(const VerdictMap& verdicts, const engine::Plan&, int64_t k)
{
    std::vector<Candidate> candidates;
    std::map<std::string, int64_t> perKind;
    for (const auto& [taskId, verdict] : verdicts) {
        if (!engine::isGateableVerdict(taskId, verdict))
            continue;
        const std::string kind = textOr(verdict, "kind");
        const std::string status = textOr(verdict, "status");
        // A verdict without a kind could not be counted towards a dominant one. Every status but
        // "fail" goes on, so a missing status ranks like a skip.
        if (kind.empty() || status == "fail")
            continue;
        const bool passed = status == "pass";
        candidates.push_back({{taskId, verdict, kind}, passed ? 2 : 1, strengthOf(verdict, passed)});
        ++perKind[kind];
    }
    if (candidates.empty())
        return {};
    std::string dominant;
    int64_t most = 0;
    // The tie rule is spelled out because the map iterates in byte order, which can differ from
    // UTF-16 order for characters beyond the basic plane.
    for (const auto& [kind, count] : perKind)
        if (count > most || (count == most && js::compareUtf16(kind, dominant) < 0)) {
            dominant = kind;
            most = count;
        }
    std::vector<Candidate> kept;
    for (auto& c : candidates)
        if (c.entry.kind == dominant)
            kept.push_back(std::move(c));
    // Rank is compared before strength, so a pass at 0.1 still precedes a skip at 1.0.
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
        if (a.rank != b.rank)
            return a.rank > b.rank;
        if (a.strength != b.strength)
            return a.strength > b.strength;
        return js::compareUtf16(a.entry.taskId, b.entry.taskId) < 0;
    });
    // A k of zero or less still yields one parent once a candidate exists.
    const auto limit = static_cast<size_t>(std::max<int64_t>(1, k));
    std::vector<EliteEntry> elites;
    for (size_t i = 0; i < kept.size() && i < limit; ++i)
        elites.push_back(std::move(kept[i].entry));
    return elites;
}

std::string verdictFitnessSummary(const Json& verdict)
{
    const std::string status = textOr(verdict, "status");
    const std::string evaluator = textOr(verdict, "evaluator");
    if (status == "pass") {
        const std::string detail = textOr(verdict, "detail");
        return "passed " + evaluator + (detail.empty() ? "" : " — " + detail);
    }
    if (status == "skip")
        return "ungated (" + evaluator + ": " + textOr(verdict, "reason") + ")";
    // Any status other than "pass" or "skip", a missing one included, is worded as a failure.
    return "failed (" + textOr(verdict, "reason") + ")";
}

} // namespace zornes::evolution
