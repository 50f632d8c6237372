#pragma once
// A bridge state with its own temporary home folder and a small server pool,
// started and stopped through the real commands.

#include "agent_bridge/agent_bridge_state.hpp"
#include "agent_bridge/bridge_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zornes::testing {

namespace asio = boost::asio;

inline const std::string BRIDGE_TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline std::filesystem::path make_temp_home()
{
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "bridge-home-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    return std::filesystem::path(made);
}

struct BridgeFixture {
    explicit BridgeFixture(std::function<void(agent_bridge::BridgeOptions&)> adjust = {})
        : home(make_temp_home()), state(options(home, adjust))
    {
    }

    ~BridgeFixture()
    {
        stop();
        pool.join();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    static agent_bridge::BridgeOptions options(const std::filesystem::path& home,
                                               const std::function<void(agent_bridge::BridgeOptions&)>& adjust)
    {
        auto options = agent_bridge::BridgeOptions::system();
        options.preferred_port = 0;
        options.home_folder = [home] { return ok(home); };
        options.executable_path = [] { return std::optional<std::filesystem::path>("/opt/kz/kestrivel-zornes"); };
        if (adjust)
            adjust(options);
        return options;
    }

    Result<Json> start(const std::string& token = BRIDGE_TOKEN)
    {
        return asio::co_spawn(pool, agent_bridge::agent_bridge_start(state, pool.get_executor(), token, "0.1.15"),
                              asio::use_future)
            .get();
    }
    Json stop() { return asio::co_spawn(pool, agent_bridge::agent_bridge_stop(state), asio::use_future).get(); }
    Json status() { return asio::co_spawn(pool, agent_bridge::agent_bridge_status(state), asio::use_future).get(); }

    /// Starts and returns the bound port, failing the test if the start fails.
    uint16_t start_port()
    {
        auto started = start();
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
        return started ? (*started)["port"].get<uint16_t>() : 0;
    }

    std::filesystem::path folder() const { return home / ".kestrivel-zornes"; }

    boost::asio::thread_pool pool{4};
    std::filesystem::path home;
    agent_bridge::AgentBridgeState state;
};

} // namespace zornes::testing
