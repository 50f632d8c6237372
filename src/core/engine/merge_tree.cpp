#include "core/engine/merge_tree.hpp"

#include "core/foundation/clamped_integer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zornes::engine {

bool isMergeLeaf(const Artifact& artifact)
{
    if (artifact.flag("bracketNode") || artifact.flag("baseline") || artifact.flag("forageAlloc") || artifact.flag("foragePool"))
        return false;
    if (artifact.task_id == reserved::MERGE_TASK_ID || artifact.task_id == reserved::SYNTHESIS_TASK_ID)
        return false;
    if (artifact.kind == "findings")
        return false;
    const Json& fanIn = artifact.meta("mergerFanIn");
    return !(fanIn.is_number() && fanIn.get<double>() >= 2);
}

MergeLeafEntry mergeLeafEntry(const std::string& taskId, const Artifact& artifact)
{
    MergeLeafEntry entry{taskId, artifact.kind, std::nullopt};
    const Json& judge = artifact.meta("judge");
    if (judge.is_object() && judge.contains("rank") && judge["rank"].is_number() && judge["rank"].get<double>() >= 0)
        entry.judgeRank = clampedInteger(judge["rank"]);
    return entry;
}

GroupingResult groupBracketLeaves(const std::vector<MergeLeafEntry>& leaves, int64_t groupSize)
{
    GroupingResult result;
    std::vector<std::string> kinds;
    std::vector<std::vector<MergeLeafEntry>> byKind;
    for (const auto& leaf : leaves) {
        if (leaf.kind == "findings")
            continue;
        auto it = std::find(kinds.begin(), kinds.end(), leaf.kind);
        if (it == kinds.end()) {
            kinds.push_back(leaf.kind);
            byKind.emplace_back();
            it = kinds.end() - 1;
        }
        byKind[static_cast<size_t>(it - kinds.begin())].push_back(leaf);
    }
    const size_t slice = static_cast<size_t>(std::max<int64_t>(2, groupSize));
    for (size_t k = 0; k < kinds.size(); ++k) {
        auto& members = byKind[k];
        std::stable_sort(members.begin(), members.end(), [](const MergeLeafEntry& a, const MergeLeafEntry& b) {
            if (a.judgeRank && b.judgeRank)
                return *a.judgeRank < *b.judgeRank;
            return a.judgeRank.has_value() && !b.judgeRank.has_value();
        });
        if (members.size() < 2) {
            for (const auto& m : members)
                result.passthrough.push_back(m.task_id);
            continue;
        }
        std::vector<std::vector<std::string>> slices;
        for (size_t i = 0; i < members.size(); i += slice) {
            slices.emplace_back();
            for (size_t j = i; j < std::min(members.size(), i + slice); ++j)
                slices.back().push_back(members[j].task_id);
        }
        if (slices.size() > 1 && slices.back().size() == 1) {
            slices[slices.size() - 2].push_back(slices.back().front());
            slices.pop_back();
        }
        for (auto& s : slices) {
            if (s.size() >= 2)
                result.groups.push_back(MergeGroup{kinds[k], std::move(s)});
            else
                result.passthrough.insert(result.passthrough.end(), s.begin(), s.end());
        }
    }
    return result;
}

std::string mergeTreeRole(const Plan& plan, const std::vector<std::string>& leafIds)
{
    for (const auto& id : leafIds)
        if (const TaskPtr* task = plan.findTask(id))
            if (plan.agentSpecFor((*task)->execution.agent_role))
                return (*task)->execution.agent_role;
    if (!plan.agent_specs.empty())
        return plan.agent_specs.front().role;
    return "Creative Designer";
}

SpawnRequest buildBracketSynthesisRequest(const MergeGroup& group, const std::string& role, int64_t level,
    bool mergerPromptEnabled, std::vector<std::string> dependsOn)
{
    const size_t n = group.memberIds.size();
    SpawnRequest request;
    request.reason = "bracket_merge";
    request.role = role;
    request.title = fmt::format("Synthesis · L{} · {} ({} inputs)", level, group.kind, n);
    request.description = mergerPromptEnabled
        ? fmt::format("Synthesize the {} parallel {} contributions provided as upstream variants into a single, coherent {} "
                      "result that is stronger than any individual input. This is bracket level {} of a bounded merge tree.",
              n, group.kind, group.kind, level)
        : fmt::format("You are a synthesis agent at bracket level {} of a merge tree. Reconcile the {} {} contributions "
                      "provided as upstream variants into ONE coherent {} result: keep the strongest ideas, fold "
                      "complementary pieces together, resolve contradictions explicitly, and do not preserve the variant "
                      "boundaries. The result must read as one author's deliberate work, not a concatenation.",
              level, n, group.kind, group.kind);
    request.output.kind = group.kind;
    request.inputs.from_blackboard = group.memberIds;
    request.inputs.from_user_prompt = true;
    request.depends_on = std::move(dependsOn);
    request.priority = 4;
    return request;
}

Artifact bracketFallbackNode(const std::string& taskId, const MergeGroup& group, int64_t level, const Blackboard& blackboard,
    int64_t now)
{
    Artifact node;
    node.id = "art-" + taskId + "-fallback-" + std::to_string(now);
    node.task_id = taskId;
    node.kind = group.kind;
    node.timestamp = now;
    size_t k = 0;
    for (const auto& member : group.memberIds)
        if (const Artifact* artifact = blackboard.get(member)) {
            node.content += (k ? "\n\n" : "") + fmt::format("--- Contribution {} (source: {}) ---\n", k + 1, member) + artifact->content;
            ++k;
        }
    Json& meta = node.mutableMetadata();
    meta["bracketNode"] = true;
    meta["mergeLevel"] = level;
    meta["bracketFallback"] = true;
    meta["mergeGroupMembers"] = group.memberIds;
    return node;
}

std::optional<Artifact> buildSynthesis(const std::vector<std::string>& rootIds, const Blackboard& blackboard, int64_t now)
{
    std::vector<std::pair<std::string, const Artifact*>> roots;
    for (const auto& id : rootIds)
        if (const Artifact* artifact = blackboard.get(id))
            roots.emplace_back(id, artifact);
    if (roots.empty())
        return std::nullopt;
    Artifact synthesis;
    synthesis.id = std::string(reserved::SYNTHESIS_ARTIFACT_ID);
    synthesis.task_id = std::string(reserved::SYNTHESIS_TASK_ID);
    synthesis.timestamp = now;
    Json& meta = synthesis.mutableMetadata();
    meta["synthesisRoot"] = true;
    if (roots.size() == 1) {
        synthesis.kind = roots[0].second->kind;
        synthesis.content = roots[0].second->content;
        meta["rootTaskId"] = roots[0].first;
        const Json& rationale = roots[0].second->meta("mergeRationale");
        if (rationale.is_string())
            meta["mergeRationale"] = rationale;
        return synthesis;
    }
    synthesis.kind = "markdown";
    synthesis.content = "# Synthesized Result\n\n";
    Json ids = Json::array();
    for (size_t i = 0; i < roots.size(); ++i) {
        if (i)
            synthesis.content += "\n\n---\n\n";
        synthesis.content += "## Synthesis — " + roots[i].second->kind + " (" + roots[i].first + ")\n\n" + roots[i].second->content;
        ids.push_back(roots[i].first);
    }
    meta["perKindRoots"] = ids;
    return synthesis;
}

} // namespace zornes::engine
