#pragma once
// A tool-calling model for the end-to-end tests: a request that offers tools
// and asks for "a PDF report, a chart and a spreadsheet" is answered, in the
// request's wire format (Gemini, OpenAI-style chat completions, Anthropic),
// with one turn calling document_generate (pdf), chart_generate and
// xlsx_generate together; once the request carries their results it answers
// with the closing text. Any other request is not scripted here.

#include "fakes/fake_provider.hpp"

#include <optional>
#include <string_view>

namespace zornes::fakes {

/// What a prompt says to be answered with the three tool calls (compared without case).
inline constexpr std::string_view TOOL_SCRIPT_MARKER = "a pdf report, a chart and a spreadsheet";
/// The text of the turn after the tool results.
inline constexpr std::string_view TOOL_SCRIPT_CLOSING = "The report, the chart and the spreadsheet are made.";

std::optional<ScriptedResponse> scriptedToolReply(const RecordedRequest& request);

} // namespace zornes::fakes
