#pragma once
// Block refine of a Markdown document: the chosen blocks and text ranges and
// the change are sent with the document to a model on the code-generation
// role, which rewrites the whole document; the page shows the result as a
// diff before keeping it. Nothing is saved here. Core thread.

#include "core/foundation/json.hpp"
#include "core/planning/generate_for_mode.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace zornes::artifacts {

extern const char* const MARKDOWN_REFINE_SYSTEM_INSTRUCTION;
extern const char* const MARKDOWN_DICE_INSTRUCTION;

struct MarkdownRefineRequest {
    std::string fullMarkdown;
    /// {mode, scope, blockSummaries: [{kind, level?, lang?, excerpt}], sourceRanges: [{startOffset, endOffset, excerpt}]}
    Json selection;
    std::string mode; ///< "comment" or "dice"
    std::string instruction;
};

struct MarkdownRefinePrompt {
    std::string prompt;
    bool truncated = false;
};

MarkdownRefinePrompt markdownRefinePrompt(const MarkdownRefineRequest& request);

/// The answer trimmed; when it is exactly one fenced block marked md, markdown, mdx or unmarked, its inner text.
std::string unwrapMarkdownAnswer(std::string_view answer);

/// {refinedMarkdown, truncated}. Throws a `CoreError` with the user's message on failure.
boost::asio::awaitable<Json> refineMarkdown(const planning::GenerateForModeServices& models,
                                            MarkdownRefineRequest request);

} // namespace zornes::artifacts
