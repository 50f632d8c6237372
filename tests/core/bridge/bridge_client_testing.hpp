#pragma once
// Helpers of the bridge client tests: bridge options inside a test home on a
// free port, and running a piece of work on the core thread.

#include "agent_bridge/agent_bridge_state.hpp"
#include "core/foundation/core_runtime.hpp"

#include <filesystem>
#include <future>

namespace zornes::testing {

inline agent_bridge::BridgeOptions options_in(const std::filesystem::path& home)
{
    auto options = agent_bridge::BridgeOptions::system();
    options.preferred_port = 0;
    options.home_folder = [home] { return ok(home); };
    return options;
}

/// Runs `work` on the core thread and waits for its result.
template <class Work>
auto on_core(core::CoreRuntime& core, Work work)
{
    std::promise<decltype(work())> done;
    auto future = done.get_future();
    core.post([&] { done.set_value(work()); });
    return future.get();
}

} // namespace zornes::testing
