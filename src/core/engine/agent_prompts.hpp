#pragma once
// The texts the agent runner sends: the merger's output ceiling, the context
// block built from the blackboard (with evidence notes and the merger's
// numbered variants), the allocated web sources, the system prompt (the
// synthesis prompt with the merge-rationale protocol, or the plain agent
// prompt with the role's posture) and the user turn; and the split of a reply
// at the rationale block. Pure functions; any thread.

#include "core/engine/run_types.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zornes::engine {

inline constexpr std::string_view RATIONALE_OPEN = "<<<MERGE_RATIONALE>>>";
inline constexpr std::string_view RATIONALE_CLOSE = "<<<END_MERGE_RATIONALE>>>";
/// Most output tokens a merger's raised ceiling may reach.
inline constexpr int64_t MERGER_TOKEN_CAP = 128000;

struct RationaleSplit {
    std::string content;
    std::optional<std::string> rationale;
};

/// Splits a reply at the first rationale block.
RationaleSplit splitMergeRationale(const std::string& text);

/// A merger's raised ceiling: ×2 for fan-in 2-3, ×3 for 4-6, ×4 beyond, at most
/// MERGER_TOKEN_CAP and at most the model's own maximum when it is known.
int64_t mergerTokenCeiling(int64_t base, size_t fanIn, std::optional<int64_t> modelMaximum);

/// "⟦evidence: …⟧" for an artifact with a `fitness` verdict, else nothing.
std::optional<std::string> evidenceNote(const Artifact& artifact);

/// The text after "CONTEXT:" for a task.
std::string buildTaskContext(const TaskSpec& task, const Blackboard& blackboard, const std::optional<std::string>& insightNote);

struct AllocatedSources {
    std::string block;
    size_t count = 0;
};

/// The allocated web sources block of a non-merger task, when the blackboard holds a non-empty list.
std::optional<AllocatedSources> buildAllocatedSources(const TaskSpec& task, const Blackboard& blackboard);

struct SystemPromptInput {
    const TaskSpec* task = nullptr;
    std::string role;
    bool mergerPromptEnabled = true;
    bool rolePosturesEnabled = true;
    /// Allocated sources of the task (0 when none).
    size_t sourceCount = 0;
};

std::string buildSystemPrompt(const SystemPromptInput& input);

/// "USER PROMPT: …", the context, the sources and "TASK: …".
std::string buildUserTurn(const std::string& userPrompt, const std::string& context,
    const std::optional<AllocatedSources>& sources, const std::string& description);

} // namespace zornes::engine
