/*
 * Exposes the bridge client to the page as two core methods and one event. A method call turns its
 * weak reference into a shared one for the length of that call, so registration alone never keeps
 * the client alive. State changes flow the other way: the client's listener passes them to a
 * pusher, whose callback emits the view on the event bus.
 */
#include "core/bridge/bridge_methods.hpp"

#include "core/bridge/bridge_state_pusher.hpp"

#include "core/foundation/method_params.hpp"
#include "core/foundation/result.hpp"

namespace zornes::bridge {

namespace asio = boost::asio;

namespace {

std::shared_ptr<AgentBridge> aliveOrThrow(const std::weak_ptr<AgentBridge>& weak)
{
    auto client = weak.lock();
    if (!client)
        throw CoreError("unavailable", "The agent bridge is shutting down.");
    return client;
}

bool requireEnabledFlag(const Json& params)
{
    return core::requireFlag(params, "enabled");
}

} // namespace

Json bridgeViewState(const AgentBridgeClientState& state, bool enabled)
{
    Json view = state.toJson();
    view["enabled"] = enabled;
    return view;
}

void installBridgeMethods(core::MethodRegistry& methods, core::EventBus& events,
                          const std::shared_ptr<AgentBridge>& client, asio::any_io_executor executor)
{
    std::weak_ptr<AgentBridge> weak = client;
    methods.add("bridge.getState", [weak](Json) -> asio::awaitable<Json> {
        auto alive = aliveOrThrow(weak);
        co_return bridgeViewState(alive->getState(), alive->isEnabled());
    });
    methods.add("bridge.setEnabled", [weak](Json params) -> asio::awaitable<Json> {
        bool enabled = requireEnabledFlag(params);
        // Held in the coroutine frame, so the client cannot be destroyed while `setEnabled` is
        // suspended.
        auto alive = aliveOrThrow(weak);
        co_await alive->setEnabled(enabled);
        co_return bridgeViewState(alive->getState(), alive->isEnabled());
    });
    // A shared pointer here would close a cycle through listener, pusher and callback, and the
    // client would never be freed.
    AgentBridge* owner = client.get(); // the client calls its listeners only while alive
    auto pusher = std::make_shared<BridgeStatePusher>(
        std::move(executor), [&events, owner](const AgentBridgeClientState& state) {
            events.emit(BRIDGE_STATE_EVENT, bridgeViewState(state, owner->isEnabled()));
        });
    client->subscribe([pusher](const AgentBridgeClientState& state) { pusher->changed(state); });
}

} // namespace zornes::bridge
