#pragma once
// The bounded merge tree's pure parts: which artifacts are merge leaves, how
// leaves are cut into groups per kind, the synthesis request of one group, the
// fallback node of a failed synthesis, and the published final synthesis. The
// driver runs the levels (zorne_service). Pure functions; any thread.

#include "core/engine/run_types.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::engine {

/// The key a synthesis task of the merge tree carries in its stored spec, holding its level.
inline constexpr const char* MERGE_TREE_LEVEL_KEY = "mergeTreeLevel";

struct MergeLeafEntry {
    std::string task_id;
    std::string kind;
    std::optional<int64_t> judgeRank;
};

struct MergeGroup {
    std::string kind;
    std::vector<std::string> memberIds;
};

struct GroupingResult {
    std::vector<MergeGroup> groups;
    std::vector<std::string> passthrough;
};

bool isMergeLeaf(const Artifact& artifact);

/// The leaf entry of a blackboard artifact (its judge rank when 0 or more).
MergeLeafEntry mergeLeafEntry(const std::string& taskId, const Artifact& artifact);

GroupingResult groupBracketLeaves(const std::vector<MergeLeafEntry>& leaves, int64_t groupSize);

/// The role all syntheses of a tree use.
std::string mergeTreeRole(const Plan& plan, const std::vector<std::string>& leafIds);

/// The synthesis request of one group at `level`. `dependsOn` lists the members
/// whose tasks are done; every member stays an input.
SpawnRequest buildBracketSynthesisRequest(const MergeGroup& group, const std::string& role, int64_t level,
    bool mergerPromptEnabled, std::vector<std::string> dependsOn);

/// The node stored for a synthesis task that produced nothing.
Artifact bracketFallbackNode(const std::string& taskId, const MergeGroup& group, int64_t level, const Blackboard& blackboard,
    int64_t now);

/// The "__synthesis__" entry from the root ids that have blackboard entries, or nothing.
std::optional<Artifact> buildSynthesis(const std::vector<std::string>& rootIds, const Blackboard& blackboard, int64_t now);

} // namespace zornes::engine
