#pragma once
// `nodeContainerService`: the Node project runner behind `code_execute_node`.
// It needs a cross-origin-isolated browser page, which the desktop windows
// never are, so it is never supported here: `execute` answers at once with
// the unsupported result and starts nothing. Any thread.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zornes::tools::code {

struct NodeRunRequest {
    /// Relative path to file contents.
    std::map<std::string, std::string> files;
    std::string entry = "index.js";
    /// Unset: install when some path is "package.json" or ends "/package.json".
    std::optional<bool> install;
    std::string runCommand = "node";
    std::vector<std::string> runArgs;
    /// Milliseconds per step; the step's own default when unset.
    std::optional<int64_t> timeout;
};

struct NodeRunResult {
    bool success = false;
    std::string output;
    std::string error;
    std::optional<int> exitCode;
    int64_t executionTime = 0;
};

/// The request from a tool's arguments (unknown or ill-typed fields keep their defaults).
NodeRunRequest nodeRunRequestFromJson(const Json& payload);
/// {success, output, error, exitCode?, executionTime}.
Json toJson(const NodeRunResult& result);

/// The text of the unsupported result.
extern const char* const NODE_UNSUPPORTED_ERROR;

class NodeContainerService {
public:
    /// False in the desktop windows, always.
    bool isSupported() const { return false; }
    NodeRunResult execute(const NodeRunRequest& request) const;
};

} // namespace zornes::tools::code
