/*
 * Connects the native bridge server to a table of named methods and to a small state that
 * listeners watch. An accepted request is posted to the core thread, looked up in the table, run,
 * counted in the state and answered through the native side's pending calls. Server start, server
 * stop and the sorting of large replies run on the server pool, and their coroutines come back to
 * the core before touching the state. Start and stop also queue on one mutex. The launch function
 * at the end wires the native handlers before it posts the first start.
 */
#include "core/bridge/agent_bridge_client.hpp"

#include "agent_bridge/bridge_commands.hpp"
#include "core/bridge/agent_bridge_error.hpp"
#include "core/foundation/core_runtime.hpp"
#include "core/foundation/labelled_executor.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/result.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace zornes::bridge {

namespace asio = boost::asio;

namespace {

constexpr const char* AGENT_BRIDGE_CLIENT_LOG = "[agentBridge]";

// The "data" key is left out when there is none, rather than sent as null.
Json failure(const std::string& code, const std::string& message, const std::optional<Json>& data = std::nullopt)
{
    Json error{{"code", code}, {"message", message}};
    if (data)
        error["data"] = *data;
    return Json{{"ok", false}, {"error", error}};
}

// An absent value becomes null, so the state's JSON has the same keys whatever is set.
template <class T>
Json optionalJson(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Replies up to this size are put in the wire's sorted form on the core: a hop to a server thread
// and back would cost more than the copy.
constexpr std::size_t SMALL_REPLY_VALUES = 512;
// Object keys and string values draw on this one budget together.
constexpr std::size_t SMALL_REPLY_TEXT_BYTES = 16 * 1024;

// Both counters are shared by reference through the recursion, so the walk ends as soon as either
// runs out and a huge reply costs no more than a small one to judge. {"a":"xyz"} takes two values,
// the object and the string, and four bytes, one for the key and three for the text. Numbers,
// booleans and nulls take a value but no text. Exactly 512 values still pass; the next one fails.
bool withinBudget(const Json& value, std::size_t& values, std::size_t& textBytes)
{
    if (values == 0)
        return false;
    --values;
    if (value.is_string()) {
        const std::size_t size = value.get_ref<const std::string&>().size();
        if (size > textBytes)
            return false;
        textBytes -= size;
        return true;
    }
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            if (key.size() > textBytes)
                return false;
            textBytes -= key.size();
            if (!withinBudget(item, values, textBytes))
                return false;
        }
        return true;
    }
    if (value.is_array())
        for (const auto& item : value)
            if (!withinBudget(item, values, textBytes))
                return false;
    return true;
}

bool isSmallReply(const Json& reply)
{
    std::size_t values = SMALL_REPLY_VALUES;
    std::size_t textBytes = SMALL_REPLY_TEXT_BYTES;
    return withinBudget(reply, values, textBytes);
}

} // namespace

// ---- state ------------------------------------------------------------------

Json AgentBridgeClientState::toJson() const
{
    return Json{{"status", status},
                {"calls", calls},
                {"lastMethod", optionalJson(lastMethod)},
                {"lastCallAt", optionalJson(lastCallAt)},
                {"url", optionalJson(url)},
                {"port", optionalJson(port)},
                {"discoveryPath", optionalJson(discoveryPath)},
                {"error", optionalJson(error)}};
}

AgentBridge::AgentBridge(agent_bridge::AgentBridgeState& native, asio::any_io_executor serverPool,
                         KeyValueStore& store, std::string appVersion, Sources sources)
    : m_native(native), m_serverPool(std::move(serverPool)), m_store(store), m_appVersion(std::move(appVersion)),
      m_sources(std::move(sources))
{
}

std::function<void()> AgentBridge::subscribe(Listener listener)
{
    // The id is the key for unsubscribing, and since ids grow, the map tells listeners in the
    // order they subscribed.
    uint64_t id = m_nextListener++;
    auto held = std::make_shared<Listener>(std::move(listener));
    m_listeners.emplace(id, held);
    (*held)(m_state);
    // Holds a bare pointer to the bridge, so it must not be called once the bridge is gone;
    // calling it twice is harmless, as the second erase finds nothing.
    return [this, id] { m_listeners.erase(id); };
}

void AgentBridge::setState(const std::function<void(AgentBridgeClientState&)>& change)
{
    // The change works on a copy, so one that throws leaves the current state as it was and no
    // listener is told.
    AgentBridgeClientState next = m_state;
    change(next);
    m_state = std::move(next);
    // A listener may unsubscribe itself or others while being told.
    std::vector<uint64_t> ids;
    for (const auto& [id, listener] : m_listeners)
        ids.push_back(id);
    for (uint64_t id : ids) {
        // Looked up again for each id, because an earlier listener may have removed this one. A
        // listener added during the round is not in the list, but subscribing has already told it
        // the current state.
        auto it = m_listeners.find(id);
        if (it == m_listeners.end())
            continue;
        std::shared_ptr<Listener> listener = it->second; // stays alive if it unsubscribes itself
        try {
            (*listener)(m_state);
        } catch (const std::exception& error) {
            // One failing listener must not keep the rest from hearing of the change.
            log::warn(AGENT_BRIDGE_CLIENT_LOG, "listener failed: {}", error.what());
        }
    }
}

// ---- method table -----------------------------------------------------------

std::function<void()> AgentBridge::registerMethod(const std::string& name, BridgeMethod handler)
{
    // The number tells two handlers under one name apart. If a name is registered as 1 and then
    // replaced as 2, the remover of 1 finds 2 in the table and leaves it there.
    uint64_t registration = m_nextRegistration++;
    m_methods.insert_or_assign(name, Entry{registration, std::move(handler)});
    return [this, name, registration] {
        auto it = m_methods.find(name);
        if (it != m_methods.end() && it->second.registration == registration)
            m_methods.erase(it);
    };
}

std::function<void()> AgentBridge::registerAll(const std::map<std::string, BridgeMethod>& handlers)
{
    std::vector<std::function<void()>> removers;
    for (const auto& [name, handler] : handlers)
        removers.push_back(registerMethod(name, handler));
    // The removers are copied into the result, and each still checks its own registration, so a
    // handler that replaced one of these stays.
    return [removers] {
        for (const auto& remove : removers)
            remove();
    };
}

std::vector<std::string> AgentBridge::methods() const
{
    std::vector<std::string> names;
    for (const auto& [name, entry] : m_methods)
        names.push_back(name);
    return names; // a std::map keeps them sorted
}

asio::awaitable<Json> AgentBridge::dispatch(const std::string& method, Json params)
{
    auto it = m_methods.find(method);
    if (it == m_methods.end()) {
        // An empty table means the methods are not registered yet, so the client is told to retry
        // instead of being told the name is wrong.
        if (m_methods.empty())
            co_return failure("not_ready", "The app is still starting up \xE2\x80\x94 retry in a moment.");
        std::string known;
        for (const auto& name : methods())
            known += (known.empty() ? "" : ", ") + name;
        co_return failure("unknown_method", "Unknown method `" + method + "`. Known: " + known);
    }
    // Missing or null params become {}, so a handler can read keys without checking the type
    // first.
    if (!params.is_object())
        params = Json::object();
    BridgeMethod handler = it->second.handler; // the table may change while the method runs
    try {
        auto answering = core::watchdog::runLabelled("bridge", method, handler(std::move(params)));
        Json answer = Json::object();
        answer["ok"] = true;
        answer["result"] = co_await std::move(answering);
        co_return answer;
    } catch (const AgentBridgeError& error) {
        // A refusal keeps the code the method chose, and its data when it has some; it is an
        // expected answer and is not logged.
        co_return failure(error.code(), error.what(), error.data());
    } catch (const CoreError& error) {
        co_return failure(error.code(), error.what());
    } catch (const std::exception& error) {
        // Anything that is not a deliberate refusal is logged and reaches the client under the
        // code "internal".
        log::error(AGENT_BRIDGE_CLIENT_LOG, "{} failed: {}", method, error.what());
        co_return failure("internal", error.what());
    } catch (...) {
        log::error(AGENT_BRIDGE_CLIENT_LOG, "{} failed", method);
        co_return failure("internal", "unknown error");
    }
}

asio::awaitable<void> AgentBridge::handleRequest(agent_bridge::BridgeRequest request)
{
    // A call that timed out, whose client went away, or that a stop answered meanwhile is not run.
    if (!m_native.request_waiting(request.id))
        co_return;
    // Failures come back as replies too, so a refused or unknown method is still counted and
    // answered below.
    Json reply = co_await dispatch(request.method, Json(request.params));
    // The wire's sorted form is a whole copy of the reply, megabytes for a run's artifacts with their content:
    // a large one is made on a server thread.
    SortedJson sorted;
    if (isSmallReply(reply)) {
        sorted = SortedJson(reply);
    } else {
        // The reply is moved into the lambda, which the spawned coroutine keeps until the copy is
        // made. Awaiting it resumes on this coroutine's own executor, so the state change below is
        // back on the core thread.
        auto sorting = asio::co_spawn(
            m_serverPool, [reply = std::move(reply)]() -> asio::awaitable<SortedJson> { co_return SortedJson(reply); },
            asio::use_awaitable);
        sorted = co_await std::move(sorting);
    }
    // Counted before the answer goes out, so listeners hear of the call no later than its client
    // gets the reply.
    setState([&](AgentBridgeClientState& state) {
        state.calls += 1;
        state.lastMethod = request.method;
        state.lastCallAt = m_sources.nowMillis();
    });
    agent_bridge::respond_to_request(m_native, request.id, std::move(sorted));
}

// ---- start, stop, events ----------------------------------------------------

bool AgentBridge::isEnabled()
{
    auto stored = m_store.get(AGENT_BRIDGE_ENABLED_KEY);
    // Only the stored text "false" turns the bridge off; with no stored value it is on.
    return !(stored && *stored == "false");
}

asio::awaitable<void> AgentBridge::setEnabled(bool enabled)
{
    // A failed write is only logged: the switch still takes effect now, but the choice is not
    // stored.
    if (!m_store.set(AGENT_BRIDGE_ENABLED_KEY, enabled ? "true" : "false"))
        log::warn(AGENT_BRIDGE_CLIENT_LOG, "could not store the enable flag");
    if (enabled)
        co_await start();
    else
        co_await stop();
}

asio::awaitable<void> AgentBridge::start()
{
    if (m_state.status == "on" || m_state.status == "starting")
        co_return;
    // Set before the first suspension, so a second start arriving while this one waits sees
    // "starting" and returns.
    setState([](AgentBridgeClientState& state) {
        state.status = "starting";
        state.error.reset();
    });
    // Waits for a start or stop already under way; the lock is held until this coroutine ends.
    auto turn = co_await m_turn.lock();
    // Begins as a failure, which the server's own result or the caught exception replaces.
    Result<Json> started = makeError("internal", "the bridge did not start");
    try {
        started = co_await asio::co_spawn(
            m_serverPool, agent_bridge::agent_bridge_start(m_native, m_serverPool, generateBridgeToken(), m_appVersion),
            asio::use_awaitable);
    } catch (const std::exception& error) {
        started = makeError("internal", error.what());
    }
    // A start that was refused and one that threw arrive here in the same form, so both end in
    // "error" with a message.
    if (!started) {
        std::string message = started.error().message;
        setState([&](AgentBridgeClientState& state) {
            state.status = "error";
            state.error = message;
        });
        co_return;
    }
    Json status = *started;
    setState([&](AgentBridgeClientState& state) {
        state.status = "on";
        state.url = status.value("url", "");
        state.port = status.value("port", int64_t{0});
        state.discoveryPath = status.value("discovery_path", "");
    });
}

asio::awaitable<void> AgentBridge::stop()
{
    auto turn = co_await m_turn.lock();
    try {
        co_await asio::co_spawn(m_serverPool, agent_bridge::agent_bridge_stop(m_native), asio::use_awaitable);
    } catch (const std::exception& error) {
        log::warn(AGENT_BRIDGE_CLIENT_LOG, "stopping the bridge failed: {}", error.what());
    }
    // The call count and the last method are kept across a stop; only the address details go.
    setState([](AgentBridgeClientState& state) {
        state.status = "off";
        state.url.reset();
        state.port.reset();
        state.discoveryPath.reset();
    });
}

void AgentBridge::serverFailed(const std::string& message)
{
    log::warn(AGENT_BRIDGE_CLIENT_LOG, "{}", message);
    // The address details are cleared with the failure, so the page does not show a server that no
    // longer listens.
    setState([&](AgentBridgeClientState& state) {
        state.status = "error";
        state.error = message;
        state.url.reset();
        state.port.reset();
        state.discoveryPath.reset();
    });
}

void AgentBridge::emit(const std::string& event, const Json& data)
{
    // Events raised in another state are dropped, not queued for later.
    if (m_state.status != "on")
        return;
    agent_bridge::publish_bridge_event(m_native, event, SortedJson(data));
}

std::string generateBridgeToken() { return secureRandomHex(32); }

// ---- launch -----------------------------------------------------------------

std::shared_ptr<AgentBridge> startAgentBridgeAtLaunch(core::CoreRuntime& core, agent_bridge::AgentBridgeState& native,
                                                      asio::any_io_executor serverPool, KeyValueStore& store,
                                                      std::string appVersion)
{
    auto client = std::make_shared<AgentBridge>(native, serverPool, store, std::move(appVersion), core.sources());
    // The native side's handlers hold only a weak pointer, so they do not keep the client alive
    // after its owner lets go.
    std::weak_ptr<AgentBridge> weak = client;
    native.set_failure_handler([&core, weak](const std::string& message) {
        // The message is copied into the post because the handler's reference may not outlive the
        // call, and the client may only be touched on the core thread.
        core.post([weak, message] {
            if (auto alive = weak.lock())
                alive->serverFailed(message);
        });
    });
    native.set_request_handler([&core, weak](agent_bridge::BridgeRequest request) -> Result<void> {
        core.post([&core, weak, request = std::move(request)]() mutable {
            auto alive = weak.lock();
            if (!alive)
                return; // the call waits for its time-out, or for a stop's drain
            // The lambda's strong pointer keeps the client alive until the request has been
            // handled, even if the owner releases it midway.
            asio::co_spawn(
                core.executor(),
                [alive, request = std::move(request)]() mutable { return alive->handleRequest(std::move(request)); },
                asio::detached);
        });
        // Success here means the request was handed over, not answered; the reply follows through
        // the pending call.
        return {};
    });
    // Posted after both handlers are set, so the server cannot accept a call before there is
    // something to take it. The flag is read on the core thread as well.
    core.post([&core, weak] {
        auto alive = weak.lock();
        if (alive && alive->isEnabled())
            asio::co_spawn(core.executor(), [alive]() { return alive->start(); }, asio::detached);
    });
    return client;
}

} // namespace zornes::bridge
