#pragma once
// The tool-calling loop: offers the tools through the provider's adapter,
// runs every call of a turn at once through the tool executor, sends the
// results back in call order, and repeats until the model answers without
// calls or the round limit is reached. Each produced file is handed to the
// caller's store as soon as its call ends (or, without a store, comes back as
// a `GeneratedFile`); its bytes are moved, never copied, and never reach the model. A provider that refuses
// tools on the first turn is answered once more without them. Core thread only.

#include "core/gateway/generate/generate_types.hpp"
#include "core/gateway/tools/tool_adapter.hpp"
#include "core/gateway/tools/tool_executor.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace zornes::gateway {

/// Rounds when the caller sets none.
inline constexpr int DEFAULT_MAX_TOOL_ROUNDS = 16;

/// What one answered provider call of the loop took and gave.
struct TurnSpend {
    /// The text sent: the prompt on the first turn, the history's JSON on later ones.
    std::string input;
    std::optional<TokenUsage> usage;
    /// The turn's answer text.
    std::string text;
};

struct ToolLoopCall {
    const ModelInfo& model;
    /// The remote model id, for the fallback's log line.
    std::string remoteModelId;
    const std::string& prompt;
    const GenerateOptions& options;
    ToolAdapter& adapter;
    const ProviderTransport& transport;
    ToolExecutor& executor;
    /// The plain call without tools, used when the provider refuses tools.
    std::function<boost::asio::awaitable<GenerateResult>()> plainCall;
    /// Called before every turn after the first with the text it sends; throws to refuse it.
    std::function<void(const std::string& input)> beforeTurn;
    /// Called after every answered provider call (the text-only fallback included).
    std::function<void(const TurnSpend& spend)> afterTurn;
};

boost::asio::awaitable<GenerateResult> runToolLoop(ToolLoopCall call);

/// The produced files of a call's result, their bytes moved out; each named after the tool when the tool
/// gave no name.
std::vector<GeneratedFile> takeGeneratedFiles(ToolOutput& output, const std::string& toolName);

/// The text the model receives for one tool result.
std::string serializeToolResult(const ToolOutput& output);

/// Characters (UTF-16 units) of one tool result that reach the model: room for the 16,000 of a page
/// `web_fetch` read, with its fields.
inline constexpr int64_t TOOL_RESULT_LIMIT = 20'000;

/// A result text cut to TOOL_RESULT_LIMIT with a note of how much was left out; shorter ones unchanged.
std::string capToolResult(std::string text);

/// Bytes of resolved files one tool call may carry: every file a run may attach, twice over.
inline constexpr size_t MAX_CALL_FILE_BYTES = 64u * 1024u * 1024u;

/// Replaces file references (objects with a text `name`, at most two keys and
/// no `data`) anywhere in `args` by what `resolveFiles` returns for their names.
/// Throws when the files put in come to more than MAX_CALL_FILE_BYTES.
Json resolveFileReferences(const Json& args, const std::function<Json(const std::vector<std::string>&)>& resolveFiles);

} // namespace zornes::gateway
