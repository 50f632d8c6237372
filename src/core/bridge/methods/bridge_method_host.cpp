/*
 * Builds one method table from two groups over the same services, registers it with the client,
 * and forwards live-run events and mission progress to the client's `emit`. The stored callbacks
 * hold `client`, `events`, the engine and this host by reference, so the first three must outlive
 * the host.
 */
#include "core/bridge/methods/bridge_method_host.hpp"

#include "core/gateway/methods/gateway_methods.hpp"

namespace zornes::bridge {

BridgeMethodHost::BridgeMethodHost(AgentBridge& client, core::EventBus& events, BridgeServices services)
    : m_live(services.lifecycle, events,
             [&client](const std::string& event, const Json& data) { client.emit(event, data); })
{
    engine::EngineHost& engine = services.engine;
    m_table = buildAgentBridgeMethods(AgentBridgeMethodDeps{
        .storage = services.storage,
        .runControl = engine.control(),
        .models = services.models,
        .scheduler = services.scheduler,
        .missions = services.missions,
        .getLive = [this](const std::string& runId) { return m_live.getLive(runId); },
        .onRoutingChanged = [&events] { events.emit(std::string(gateway::ROUTING_CHANGED_EVENT), Json::object()); },
        .sources = services.sources,
        .readers = m_readers});
    m_table.merge(buildMainScreenMethods(MainScreenMethodDeps{
        .lifecycle = services.lifecycle,
        .live = m_live,
        .storage = services.storage,
        .models = services.models,
        .missions = services.missions,
        .variantMax = [&engine] { return engine.settings().snapshot().variantMax; },
        .webResearch = services.webResearch,
        .appVersion = services.appVersion,
        .methodNames = [&client] { return client.methods(); },
        .sources = services.sources}));
    // Both groups are merged before this point, so the client receives the complete table in one
    // registration.
    m_unregister = client.registerAll(m_table);
    m_stopMissionRelay = events.subscribe(missions::MISSION_PROGRESS_EVENT,
                                          [&client](const std::string& event, const Json& progress) {
                                              client.emit(event, progress);
                                          });
}

BridgeMethodHost::~BridgeMethodHost()
{
    // The constructor's last two steps are undone in reverse order. Members are destroyed only
    // after this body, so `m_live` and this host's hold on the reader pool last until the methods
    // are withdrawn.
    if (m_stopMissionRelay)
        m_stopMissionRelay();
    if (m_unregister)
        m_unregister();
}

} // namespace zornes::bridge
