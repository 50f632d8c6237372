/*
 * Drives the bridge's state and on/off methods through a running core and checks that the reply,
 * the stored flag, the loopback server and the discovery file agree. Each test builds its own
 * fixture, so flag, home folder and port are not shared between tests. Calls enter from the test
 * thread; state events are gathered on the core thread and fetched from there once the calls have
 * answered.
 */
#include "core/bridge/bridge_methods.hpp"

#include "agent_bridge/bridge_commands.hpp"
#include "agent_bridge/bridge_fixture.hpp"
#include "agent_bridge/loopback_client.hpp"
#include "core/bridge/bridge_client_testing.hpp"
#include "core/foundation/core_runtime.hpp"
#include "core/foundation/memory_key_value_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace zornes::bridge {
namespace {

using testing::on_core;
using testing::options_in;

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace http = boost::beast::http;

// The core with a bridge client whose stored flag is off, and the two methods installed.
struct BridgeMethodsFixture {
    // Members are initialised in this order: `native` takes its options from `home`, so the folder
    // must come first.
    fs::path home = testing::make_temp_home();
    asio::thread_pool pool{3};
    agent_bridge::AgentBridgeState native{options_in(home)};
    MemoryKeyValueStore store;
    core::CoreRuntime core;
    std::shared_ptr<AgentBridge> client;
    std::vector<Json> events; // core thread

    BridgeMethodsFixture()
    {
        // Stored before the client starts with this store, so each test begins from a written
        // "false" and not from an absent flag.
        store.set(AGENT_BRIDGE_ENABLED_KEY, "false");
        core.start();
        client = startAgentBridgeAtLaunch(core, native, pool.get_executor(), store, "0.1.15");
        on_core(core, [this] {
            // Subscribed ahead of the install so that no state pushed from then on is missed: the
            // on/off test expects an `off-` before `starting+`.
            core.events().subscribe(BRIDGE_STATE_EVENT, [this](const std::string&, const Json& data) {
                events.push_back(data);
            });
            installBridgeMethods(core.methods(), core.events(), client, core.executor());
            // `on_core` hands the result of the work to a promise's `set_value`, so the work has
            // to return something.
            return 0;
        });
    }

    ~BridgeMethodsFixture()
    {
        // The core stops first, so its thread no longer uses the client or `events`; the pool is
        // joined before the folder goes, so no pool work still has files there.
        core.stop();
        client.reset();
        pool.join();
        fs::remove_all(home);
    }

    Json call(const std::string& method, Json params = Json::object())
    {
        auto result = core.invokeAndWait(method, std::move(params));
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
        return result ? *result : Json();
    }

    std::vector<std::string> statusesSeen()
    {
        // The list is copied on the thread that appends to it, which is why it needs no lock.
        return on_core(core, [this] {
            std::vector<std::string> out;
            // The sign is the enabled flag: `starting+` is a server still coming up with the flag
            // already on.
            for (const auto& event : events)
                out.push_back(event["status"].get<std::string>() + (event["enabled"].get<bool>() ? "+" : "-"));
            return out;
        });
    }

    fs::path discoveryFile() const { return home / ".kestrivel-zornes" / "agent-bridge.json"; }
};

TEST(BridgeMethods, TurningOnAndOffDrivesTheServerAndPushesEveryState)
{
    BridgeMethodsFixture f;
    Json initial = f.call("bridge.getState");
    // Comparing the dumped text pins the order of the fields and the explicit nulls, not just the
    // values.
    EXPECT_EQ(initial.dump(), R"({"status":"off","calls":0,"lastMethod":null,"lastCallAt":null,"url":null,)"
                              R"("port":null,"discoveryPath":null,"error":null,"enabled":false})");

    Json on = f.call("bridge.setEnabled", Json{{"enabled", true}});
    // Fatal on failure, because the port read below would throw on a null.
    ASSERT_EQ(on["status"], "on") << on.dump();
    EXPECT_EQ(on["enabled"], true);
    EXPECT_EQ(f.store.get(AGENT_BRIDGE_ENABLED_KEY), std::optional<std::string>("true"));
    auto port = on["port"].get<uint16_t>();
    EXPECT_EQ(on["url"], "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(on["discoveryPath"], f.discoveryFile().string());
    auto health = testing::loopback_request(port, http::verb::get, "/v1/health");
    EXPECT_EQ(health.status, 200);
    // The token stays in the discovery file; the page never receives it.
    auto token = SortedJson::parse(std::ifstream(f.discoveryFile()))["token"].get<std::string>();
    EXPECT_EQ(f.call("bridge.getState").dump().find(token), std::string::npos);

    Json off = f.call("bridge.setEnabled", Json{{"enabled", false}});
    EXPECT_EQ(off["status"], "off");
    EXPECT_EQ(off["enabled"], false);
    EXPECT_TRUE(off["url"].is_null());
    // Probing the port and the file shows that the server itself ended, beyond what the reply
    // says.
    EXPECT_FALSE(testing::loopback_port_open(port));
    EXPECT_FALSE(fs::exists(f.discoveryFile()));

    // The whole list is compared, so a repeated, missing or extra push fails too.
    const std::vector<std::string> pushed = {"off-", "starting+", "on+", "off-"};
    EXPECT_EQ(f.statusesSeen(), pushed);
}

TEST(BridgeMethods, SetEnabledRefusesAnythingButABoolean)
{
    BridgeMethodsFixture f;
    // A missing key and a null count as absent and share one message; "true" and 1 are not
    // converted.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::object(), "`enabled` is required"},
        {Json{{"enabled", nullptr}}, "`enabled` is required"},
        {Json{{"enabled", "true"}}, "`enabled` must be true or false"},
        {Json{{"enabled", 1}}, "`enabled` must be true or false"},
    };
    for (const auto& [params, message] : cases) {
        SCOPED_TRACE(params.dump());
        auto result = f.core.invokeAndWait("bridge.setEnabled", params);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, "bad_request");
        EXPECT_EQ(result.error().message, message);
    }
    EXPECT_EQ(f.store.get(AGENT_BRIDGE_ENABLED_KEY), std::optional<std::string>("false"));
    EXPECT_EQ(f.call("bridge.getState")["status"], "off");
}

TEST(BridgeMethods, AnOffRightAfterAnOnLeavesTheBridgeOff)
{
    BridgeMethodsFixture f;
    std::promise<Result<Json>> turnedOn;
    std::promise<Result<Json>> turnedOff;
    // Neither call is waited for before the other is sent, so the off can arrive while the on is
    // still under way.
    f.core.invoke("bridge.setEnabled", Json{{"enabled", true}}, [&](Result<Json> r) { turnedOn.set_value(r); });
    f.core.invoke("bridge.setEnabled", Json{{"enabled", false}}, [&](Result<Json> r) { turnedOff.set_value(r); });
    ASSERT_TRUE(turnedOn.get_future().get().has_value());
    ASSERT_TRUE(turnedOff.get_future().get().has_value());

    Json state = f.call("bridge.getState");
    EXPECT_EQ(state["status"], "off");
    EXPECT_EQ(state["enabled"], false);
    // Asks the native side directly: a null status means no server is left behind the `off` reply.
    EXPECT_TRUE(asio::co_spawn(f.pool, agent_bridge::agent_bridge_status(f.native), asio::use_future).get().is_null());
    EXPECT_FALSE(fs::exists(f.discoveryFile()));
}

} // namespace
} // namespace zornes::bridge
