#pragma once
// The tool-calling loop: offers the tools through the provider's adapter,
// runs every call of a turn at once through the tool executor, sends the
// results back in call order, and repeats until the model answers without
// calls or the round limit is reached. Produced files come back as
// `GeneratedFile`s; their bytes never reach the model. A provider that refuses
// tools on the first turn is answered once more without them. Core thread only.

#include "core/gateway/generate/generate_types.hpp"
#include "core/gateway/tools/tool_adapter.hpp"
#include "core/gateway/tools/tool_executor.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

namespace zornes::gateway {

/// Rounds when the caller sets none.
inline constexpr int DEFAULT_MAX_TOOL_ROUNDS = 16;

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
};

boost::asio::awaitable<GenerateResult> runToolLoop(ToolLoopCall call);

/// The text the model receives for one tool result.
std::string serializeToolResult(const ToolOutput& output);

/// Replaces file references (objects with a text `name`, at most two keys and
/// no `data`) anywhere in `args` by what `resolveFiles` returns for their names.
Json resolveFileReferences(const Json& args, const std::function<Json(const std::vector<std::string>&)>& resolveFiles);

} // namespace zornes::gateway
