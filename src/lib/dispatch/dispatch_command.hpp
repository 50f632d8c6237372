#pragma once
// The handler of the nine page commands, free of any GUI. The three immediate
// commands run to their end on the calling thread; the six server commands
// become tasks on `runtime` and answer from there (the shell carries the
// answer back to its own thread). Every handled call is answered exactly once.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::agent_bridge {
class AgentBridgeState;
}
namespace zornes::remote {
class RemoteState;
}

namespace zornes::dispatch {

/// A command's arguments: the JSON object, or nullopt when the call carried a raw bytes payload.
struct CommandArgs {
    std::optional<nlohmann::json> object;
};

/// The answer of one call; an error's message is the plain error text. May run on a pool thread.
using Reply = std::function<void(zornes::Result<nlohmann::json>)>;

struct CommandContext {
    agent_bridge::AgentBridgeState& bridge;
    remote::RemoteState& remote;
    /// Shows and focuses `main`, then closes `splash`.
    std::function<void()> finishIntro;
    /// The server pool on which the asynchronous commands run.
    boost::asio::any_io_executor runtime;
};

/// Handles one of the nine commands and answers through `reply`; false (and no
/// answer) for any other name.
bool dispatch_command(std::string_view name, CommandArgs args, CommandContext& context, Reply reply);

/// "Command <name> not found", the answer to a name `dispatch_command` did not handle.
std::string command_not_found_text(std::string_view name);

} // namespace zornes::dispatch
