#pragma once
// The application's core services against the loopback fake provider with the
// bridge client and its whole method table installed, as at launch; calls go
// through the client's `dispatch`, so each answers the `BridgeReply` an
// outside agent gets. Bridge events are recorded through a second listener on
// the lifecycle's progress.

#include "agent_bridge/agent_bridge_state.hpp"
#include "agent_bridge/bridge_fixture.hpp"
#include "core/bridge/bridge_client_testing.hpp"
#include "core/bridge/methods/bridge_method_host.hpp"
#include "core/runs/run_lifecycle.hpp"
#include "core/services/core_services.hpp"
#include "core/tools/web/web_retrieval_service.hpp"
#include "../runs/lifecycle_harness.hpp"

#include <boost/asio/thread_pool.hpp>

#include <mutex>

namespace zornes::bridge::testing {

class BridgeMethodHarness {
public:
    BridgeMethodHarness(fakes::FakeProvider& fake, const std::string& tag)
        : m_home(zornes::testing::make_temp_home()), m_native(zornes::testing::options_in(m_home)),
          m_core(fake, runs::testing::testDataFolder(tag))
    {
        m_core.onCore([this](CoreServices& services) {
            m_client = std::make_shared<AgentBridge>(m_native, m_pool.get_executor(), coreSettings(services), "0.1.15");
            m_host = std::make_unique<BridgeMethodHost>(
                *m_client, m_core.core().events(),
                BridgeServices{coreStorage(services), coreRuns(services), coreEngineHost(services),
                               coreRegistry(services), coreScheduler(services), coreMissions(services),
                               coreWebRetrieval(services).isSupported(), "0.1.15",
                               m_core.core().sources()});
            m_progress = std::make_unique<LiveRuns>(coreRuns(services), m_core.core().events(),
                                                    [this](const std::string& event, const Json& data) {
                                                        std::lock_guard lock(m_mutex);
                                                        m_events.push_back(Json{{"event", event}, {"data", data}});
                                                    });
            m_core.core().methods().add("test.bridge", [this](Json params) -> boost::asio::awaitable<Json> {
                co_return co_await m_client->dispatch(params.at("method").get<std::string>(), params.at("params"));
            });
        });
    }

    ~BridgeMethodHarness()
    {
        m_core.onCore([this](CoreServices&) {
            m_progress.reset();
            m_host.reset();
        });
        m_pool.join();
        std::filesystem::remove_all(m_home);
    }

    /// The method's `BridgeReply`.
    Json dispatch(const std::string& method, Json params = Json::object())
    {
        auto reply = m_core.call("test.bridge", Json{{"method", method}, {"params", std::move(params)}});
        return reply.has_value() ? *reply : Json{{"ok", false}, {"error", {{"code", "harness"}}}};
    }
    /// The result of a call that must succeed.
    Json result(const std::string& method, Json params = Json::object())
    {
        Json reply = dispatch(method, std::move(params));
        EXPECT_EQ(reply.value("ok", false), true) << method << ": " << reply.dump();
        return reply.value("result", Json());
    }
    /// The bridge events told from the lifecycle's progress so far.
    std::vector<Json> progressEvents()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    runs::testing::LifecycleHarness& core() { return m_core; }
    /// The pool the bridge's reads decode on.
    core::WorkerPool& readers() { return m_host->readers(); }

private:
    std::filesystem::path m_home;
    boost::asio::thread_pool m_pool{2};
    agent_bridge::AgentBridgeState m_native;
    runs::testing::LifecycleHarness m_core;
    std::shared_ptr<AgentBridge> m_client;
    std::unique_ptr<BridgeMethodHost> m_host;
    std::unique_ptr<LiveRuns> m_progress;
    std::mutex m_mutex;
    std::vector<Json> m_events;
};

} // namespace zornes::bridge::testing
