/*
 * Settles what a run is asked to do: the full prompt text, then mode, count, formats, tool path
 * and medium. Explicit options outrank what is read from the prompt, and defaults come last. The
 * mode and formats are resolved before the medium, which depends on both.
 */
#include "core/planning/run_parameters.hpp"

#include "core/foundation/logger.hpp"
#include "core/planning/html_intent.hpp"
#include "core/planning/plan_builders.hpp"
#include "core/planning/requested_count.hpp"
#include "core/planning/tool_need.hpp"

#include <algorithm>

namespace zornes::planning {

AssembledPrompt assemblePrompt(const PromptParts& parts)
{
    // Only the typed prompt goes through mention expansion; skill, memory and attachment texts are
    // appended afterwards as they are.
    ExpandedPrompt expanded = expandMentions(parts.prompt, parts.pool);
    std::string text = std::move(expanded.text);
    if (!parts.skillTexts.empty()) {
        text += "\n\nAdditional Instructions:\n";
        for (size_t i = 0; i < parts.skillTexts.size(); ++i) {
            text += (i == 0 ? "" : "\n") + parts.skillTexts[i];
        }
    }
    if (!parts.memoryContext.empty()) {
        text += "\n\n" + parts.memoryContext;
    }
    if (!parts.attachmentBlock.empty()) {
        text += "\n\n" + parts.attachmentBlock;
    }
    if (parts.research) {
        text += "\n\n" + RESEARCH_MODE_BLOCK;
    }
    return {std::move(text), std::move(expanded.memoryIds)};
}

// The comparison is exact, so "Research" gives none, and resolveRunParameters then treats that
// mode as not given.
std::optional<std::string> workflowModeFrom(std::string_view text)
{
    for (const char* mode : {"create", "research", "writer"}) {
        if (text == mode) {
            return mode;
        }
    }
    return std::nullopt;
}

RunParameters resolveRunParameters(const RunParameterInput& input)
{
    RunParameters params;
    std::optional<std::string> option = input.optionMode ? workflowModeFrom(*input.optionMode) : std::nullopt;
    std::optional<std::string> composer = input.composerMode ? workflowModeFrom(*input.composerMode) : std::nullopt;
    // A background run without a valid option mode is "create" even when the composer is set to
    // "research".
    params.mode = option ? *option : input.background ? "create" : composer.value_or("create");

    int requested = input.optionCount ? *input.optionCount
                                      : parseRequestedCount(input.prompt).value_or(kDefaultVariantCount);
    // The lower bound is applied last, so a variantMax of 0 still gives one variant. Asking for
    // 400 with a variantMax of 300 gives 300. The result is never above the larger of 1 and the
    // requested int, so the cast loses nothing.
    int64_t bounded = std::min<int64_t>(input.variantMax, requested);
    params.count = static_cast<int>(std::max<int64_t>(1, bounded));

    params.formats = collectRequestedFormats(input.prompt);
    params.toolPath = detectToolNeed(input.prompt) || formatsNeedTool(params.formats);
    params.medium = params.mode == "research"
                        ? "markdown"
                        : mediumFromFormats(params.formats).value_or(detectHtmlIntent(input.prompt));
    return params;
}

void logIfLargeFanOut(const RunParameters& params)
{
    // Exactly 100 variants log nothing.
    if (params.count > kLargeFanOut) {
        log::warn("[zorne]",
                  "Large fanout: {} variants. Free-tier provider keys are rate limited; expect pacing and retries, "
                  "or lower the count.",
                  params.count);
    }
}

} // namespace zornes::planning
