#pragma once
// Element refine of an HTML document: the user points at one element of the
// preview and describes a change; a model on the code-generation role
// rewrites the whole document, which the page reviews before keeping it.
// Nothing is saved here. Core thread.

#include "core/planning/generate_for_mode.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

#include <string>
#include <string_view>

namespace zornes::artifacts {

/// The system instruction of the element rewrite.
extern const char* const HTML_REFINE_SYSTEM_INSTRUCTION;

/// The document as sent: whole up to 180,000 characters, else its head and tail around a marker.
std::string htmlRefineDocument(std::string_view html);

/// The prompt naming the element, its markup and the change.
std::string htmlRefinePrompt(std::string_view fullHtml, std::string_view selector, std::string_view outerHtml,
                             std::string_view instruction);

/// The answer trimmed, without an opening fence line at its start and a closing one at its end.
std::string stripHtmlRefineFences(std::string_view answer);

struct HtmlRefineRequest {
    std::string fullHtml;
    std::string selector;
    std::string outerHtml;
    std::string instruction;
    /// The model to ask; none or unknown: the one routed to code generation.
    std::optional<std::string> modelId;
    /// Cancels the model call.
    CancelSignal signal;
};

/// The whole refined document. Throws a `CoreError` with the user's message on failure.
boost::asio::awaitable<std::string> refineHtmlElement(const planning::GenerateForModeServices& models,
                                                      HtmlRefineRequest request);

} // namespace zornes::artifacts
