#pragma once
// A tool-calling model for the end-to-end tests: a request that offers tools
// and asks for "a PDF report, a chart and a spreadsheet" is answered, in the
// request's wire format (Gemini, OpenAI-style chat completions, Anthropic),
// with one turn calling document_generate (pdf), chart_generate and
// xlsx_generate together; once the request carries their results it answers
// with the closing text. Any other request is not scripted here.
// `scriptedTurnReply` plays any such script: a list of tool-calling turns.

#include "fakes/fake_provider.hpp"
#include "fakes/provider_replies.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::fakes {

/// What a prompt says to be answered with the three tool calls (compared without case).
inline constexpr std::string_view TOOL_SCRIPT_MARKER = "a pdf report, a chart and a spreadsheet";
/// The text of the turn after the tool results.
inline constexpr std::string_view TOOL_SCRIPT_CLOSING = "The report, the chart and the spreadsheet are made.";

std::optional<ScriptedResponse> scriptedToolReply(const RecordedRequest& request);

/// A tool-calling model's script: the turns that ask for tools, then the closing text.
struct ToolTurnScript {
    /// What the prompt of a scripted request holds (compared without case).
    std::string marker;
    /// The calls of each turn, in order; a turn may ask for several at once.
    std::vector<std::vector<FakeToolCall>> turns;
    std::string closing;
};

/// For a request that offers tools and holds the marker: the turn after the
/// tool-calling turns already in its history (the closing text once all were
/// played), in the request's wire format. Nothing for any other request.
std::optional<ScriptedResponse> scriptedTurnReply(const RecordedRequest& request, const ToolTurnScript& script);

/// What a prompt says to be answered with the soak script (compared without case).
inline constexpr std::string_view SOAK_SCRIPT_MARKER = "soak the tools";
inline constexpr std::string_view SOAK_SCRIPT_CLOSING = "The soak round is done.";

/// The soak script: one turn reading a private address (refused) and `pageUrl`
/// (served) with web_fetch, one turn making a PDF and running Python, then the
/// closing text.
std::optional<ScriptedResponse> scriptedSoakReply(const RecordedRequest& request, const std::string& pageUrl);

/// What a prompt says to be answered with the benchmark's tool-path script (compared without case).
inline constexpr std::string_view BENCH_TOOL_SCRIPT_MARKER = "bench the tool path";
inline constexpr std::string_view BENCH_TOOL_SCRIPT_CLOSING = "The archive is made and the script ran.";

/// The benchmark's tool-path script: one turn zipping the attached files named in
/// `attachedNames` (archive_create, so every file is resolved into the call) and
/// running JavaScript whose answer is a few megabytes, then the closing text.
std::optional<ScriptedResponse> scriptedBenchToolReply(const RecordedRequest& request,
                                                       const std::vector<std::string>& attachedNames);

/// The model turns in a request's history that asked for tools, in any of the three formats.
std::size_t toolTurnsIn(const Json& body);

} // namespace zornes::fakes
