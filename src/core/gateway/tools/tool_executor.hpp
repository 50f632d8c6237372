#pragma once
// The seam between the tool-calling loop and the agent tools: one task in
// (the tool's name and its arguments), one result out. The agent tools
// implement it; tests use small test tools. Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zornes::gateway {

/// One tool run: `type` is the tool name, `payload` its arguments (an object).
struct ToolTask {
    std::string type;
    Json payload = Json::object();
    /// The call's cancellation (the run's); null never cancels.
    CancelSignal signal;
};

/// The bytes of a file a tool produced, with what the tool said about it.
struct ToolBinary {
    std::vector<uint8_t> data;
    std::optional<std::string> name;
    std::optional<std::string> mimeType;
    /// The tool's own size figure; the data's size when absent.
    std::optional<int64_t> size;
    Json metadata = nullptr;
};

/// What a tool gave back: a JSON value (null for nothing, a text, an object),
/// a produced file, or a list of produced files (a split PDF, an extracted
/// archive). The files' bytes never reach the model.
struct ToolOutput {
    Json value = nullptr;
    std::optional<ToolBinary> binary;
    /// Several files; used when `binary` is empty.
    std::vector<ToolBinary> files;
};

class ToolExecutor {
public:
    virtual ~ToolExecutor() = default;

    /// Runs one tool. Throwing reports the tool's failure to the model as "ERROR: " + message.
    virtual boost::asio::awaitable<ToolOutput> executeTask(ToolTask task) = 0;
};

} // namespace zornes::gateway
