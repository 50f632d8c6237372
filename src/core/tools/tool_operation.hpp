#pragma once
// One agent tool's operation, as the agent tool executor dispatches it: the
// model's arguments in (file references already resolved to
// {name, data (Base64), mimeType}), the tool's output back. Each group of
// tools (files, documents, code runs, web reading) adds its operations to one
// table by name. An operation throws to report its failure to the model; one
// that reports failure in its result returns it as the value. Core thread
// only: blocking work goes to a worker pool, and `signal` stops it.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/gateway/tools/tool_executor.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <string>

namespace zornes::tools {

using ToolOperation = std::function<boost::asio::awaitable<gateway::ToolOutput>(Json payload, CancelSignal signal)>;

/// Operations by tool name.
using ToolOperations = std::map<std::string, ToolOperation, std::less<>>;

} // namespace zornes::tools
