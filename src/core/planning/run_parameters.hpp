#pragma once
// What a send decides about a request before any model is called: the
// assembled prompt every task receives (mentions, skills, memory context,
// attachments, research block, in that order), the workflow mode, the variant
// count, the tool path and the output medium. Pure (but for the one log line);
// any thread.

#include "core/planning/mentions.hpp"
#include "core/planning/output_formats.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::planning {

inline constexpr int kDefaultVariantCount = 5;
inline constexpr int kLargeFanOut = 100;

/// What the assembled prompt is made of, besides the prompt as typed.
struct PromptParts {
    /// The trimmed prompt as typed.
    std::string prompt;
    MentionPool pool;
    /// Texts of the enabled skills of the current intent.
    std::vector<std::string> skillTexts;
    /// Memory retrieval's context text; empty when it found none.
    std::string memoryContext;
    /// The attachment block of a composer start; empty otherwise.
    std::string attachmentBlock;
    bool research = false;
};

struct AssembledPrompt {
    std::string text;
    /// Memories that a mention expanded, for their access to be recorded.
    std::vector<std::string> mentionedMemoryIds;
};

AssembledPrompt assemblePrompt(const PromptParts& parts);

/// "create", "research" or "writer"; none for any other text.
std::optional<std::string> workflowModeFrom(std::string_view text);

struct RunParameterInput {
    /// The trimmed prompt as typed.
    std::string prompt;
    std::optional<std::string> optionMode;
    std::optional<int> optionCount;
    bool background = false;
    std::optional<std::string> composerMode;
    int64_t variantMax = 300;
};

struct RunParameters {
    std::string mode = "create";
    /// At least 1: a run of no variants would finish "complete" with nothing in it.
    int count = kDefaultVariantCount;
    bool toolPath = false;
    /// "html" or "markdown"; research runs are always "markdown".
    std::string medium = "markdown";
    /// The formats requested by "@format:" mentions, in order of first mention.
    std::vector<const OutputFormat*> formats;
};

/// Mode, count, tool path and medium of a request.
RunParameters resolveRunParameters(const RunParameterInput& input);

/// The send's warning about a fan-out of more than 100 variants.
void logIfLargeFanOut(const RunParameters& params);

} // namespace zornes::planning
