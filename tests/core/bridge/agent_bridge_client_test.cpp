/*
 * Tests the client side of the agent bridge, which turns method calls into ok/error replies. The
 * first test dispatches directly on a local io_context; the others start the client at launch with
 * a core thread and a thread pool and talk to it over loopback HTTP. There a request comes in on
 * the bridge's side, is handed to the core, and its handler runs on the core thread. The tests
 * therefore reach the client and its store through on_core and wait for state changes with a
 * subscription or by polling. Each of them stops the core and joins the pool before deleting its
 * temporary home.
 */
#include "core/bridge/agent_bridge_client.hpp"

#include "agent_bridge/bridge_fixture.hpp"
#include "agent_bridge/loopback_client.hpp"
#include "core/bridge/bridge_client_testing.hpp"
#include "core/bridge/agent_bridge_error.hpp"
#include "core/foundation/core_runtime.hpp"
#include "core/foundation/memory_key_value_store.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <future>

namespace zornes::bridge {
namespace {

using testing::on_core;
using testing::options_in;

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace http = boost::beast::http;

// Runs one coroutine to completion and returns its value, or rethrows its exception. An io_context
// that has run out of work counts as stopped, so without restart() a second call would return from
// run() at once and get() would wait forever.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> work)
{
    auto future = asio::co_spawn(io, std::move(work), asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

TEST(AgentBridgeClient, DispatchAnswersEveryCallWithABridgeReply)
{
    asio::io_context io;
    MemoryKeyValueStore store;
    auto home = testing::make_temp_home();
    agent_bridge::AgentBridgeState native(options_in(home));
    AgentBridge client(native, io.get_executor(), store, "0.1.15");

    // With no methods registered at all the answer is "not_ready", not "unknown_method"; the
    // latter needs at least one registered method, as the "run.nope" case below shows.
    EXPECT_EQ(run(io, client.dispatch("app.info", Json::object())).dump(),
              "{\"ok\":false,\"error\":{\"code\":\"not_ready\",\"message\":\"The app is still starting up \xE2\x80\x94 "
              "retry in a moment.\"}}");

    // The handlers cover the ways a call can end: a value, a null, an error with data, an error
    // without data, and an exception of a foreign type.
    client.registerAll({
        {"run.get", [](Json params) -> asio::awaitable<Json> { co_return params; }},
        {"run.cancel", [](Json) -> asio::awaitable<Json> { co_return nullptr; }},
        {"run.start",
         [](Json) -> asio::awaitable<Json> {
             throw AgentBridgeError("busy", "A run is already in flight", Json{{"activeRunIds", {"r1"}}});
             // Never reached, but a lambda is a coroutine only if its body has a co_ keyword.
             // Without this line the exception would leave the plain call instead of the awaited
             // work.
             co_return nullptr;
         }},
        {"run.steer",
         [](Json) -> asio::awaitable<Json> {
             // No data argument, so the reply's error object has no "data" key rather than a null
             // one.
             throw AgentBridgeError("rejected", "Can't steer");
             co_return nullptr;
         }},
        {"run.list",
         [](Json) -> asio::awaitable<Json> {
             // Exceptions that are not AgentBridgeError also become a reply, with the code
             // "internal" and the what() text as the message.
             throw std::runtime_error("disk on fire");
             co_return nullptr;
         }},
    });
    struct Case {
        const char* method;
        Json params;
        const char* reply;
    };
    // "run.get" echoes its params, which shows that an array, null or number reaches the handler
    // as an empty object. Replies are compared as text, so key order counts too: "ok" comes first
    // here. The last case expects the known names sorted, not in the order they were registered.
    const Case cases[] = {
        {"run.get", Json{{"runId", "r1"}}, R"({"ok":true,"result":{"runId":"r1"}})"},
        {"run.get", Json::array({1, 2}), R"({"ok":true,"result":{}})"},
        {"run.get", Json(nullptr), R"({"ok":true,"result":{}})"},
        {"run.get", Json(7), R"({"ok":true,"result":{}})"},
        {"run.cancel", Json::object(), R"({"ok":true,"result":null})"},
        {"run.start", Json::object(),
         R"({"ok":false,"error":{"code":"busy","message":"A run is already in flight","data":{"activeRunIds":["r1"]}}})"},
        {"run.steer", Json::object(), R"({"ok":false,"error":{"code":"rejected","message":"Can't steer"}})"},
        {"run.list", Json::object(), R"({"ok":false,"error":{"code":"internal","message":"disk on fire"}})"},
        {"run.nope", Json::object(),
         R"({"ok":false,"error":{"code":"unknown_method","message":"Unknown method `run.nope`. Known: run.cancel, run.get, run.list, run.start, run.steer"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(run(io, client.dispatch(c.method, c.params)).dump(), c.reply);
    }

    // An un-register removes only the handler it registered.
    auto first = client.registerMethod("app.info", [](Json) -> asio::awaitable<Json> { co_return 1; });
    // Replaces the first handler under the same name. The first un-register call then finds a
    // handler that is not its own and leaves it, so the dispatch answers 2.
    client.registerMethod("app.info", [](Json) -> asio::awaitable<Json> { co_return 2; });
    first();
    EXPECT_EQ(run(io, client.dispatch("app.info", Json::object())).dump(), R"({"ok":true,"result":2})");

    auto token = generateBridgeToken();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // A fresh token is drawn at each call, so two in a row must differ.
    EXPECT_NE(generateBridgeToken(), token);
    fs::remove_all(home);
}

TEST(AgentBridgeClient, LaunchStartsTheBridgeAndTheCoreAnswersItsCalls)
{
    auto home = testing::make_temp_home();
    asio::thread_pool pool(3);
    agent_bridge::AgentBridgeState native(options_in(home));
    // The store starts empty, and the bridge still comes up below: a missing flag counts as
    // enabled.
    MemoryKeyValueStore store;
    core::CoreRuntime core;
    core.start();

    auto client = startAgentBridgeAtLaunch(core, native, pool.get_executor(), store, "0.1.15");
    // A promise can be set only once, and a second set_value throws. The `done` flag keeps later
    // state changes away from it. An "error" ends the wait as well, so a failed start is reported
    // with its cause instead of hanging the test.
    std::promise<AgentBridgeClientState> settled;
    auto settled_future = settled.get_future();
    auto unsubscribe = on_core(core, [&] {
        return client->subscribe([&, done = false](const AgentBridgeClientState& state) mutable {
            if (!done && (state.status == "on" || state.status == "error")) {
                done = true;
                settled.set_value(state);
            }
        });
    });
    AgentBridgeClientState state = settled_future.get();
    ASSERT_EQ(state.status, "on") << state.error.value_or("");
    auto port = static_cast<uint16_t>(*state.port);
    EXPECT_EQ(*state.url, "http://127.0.0.1:" + std::to_string(port));

    // While the bridge is on, this file in the home holds the token that the requests send as
    // their bearer header.
    auto token = SortedJson::parse(std::ifstream(home / ".kestrivel-zornes" / "agent-bridge.json"))["token"];
    const testing::Headers auth = {{"Authorization", "Bearer " + token.get<std::string>()}};
    auto before = testing::loopback_request(port, http::verb::post, "/v1/rpc", auth, R"({"method":"app.info"})");
    // The HTTP exchange succeeded even though the call was refused, so the status is 200 and the
    // refusal is found in the body.
    EXPECT_EQ(before.status, 200);
    EXPECT_EQ(before.body, "{\"error\":{\"code\":\"not_ready\",\"message\":\"The app is still starting up \xE2\x80\x94 "
                           "retry in a moment.\"},\"ok\":false}");

    on_core(core, [&] {
        client->registerMethod("app.info", [&core](Json) -> asio::awaitable<Json> {
            // The request arrives over HTTP, but the handler must run on the core thread, where
            // core state may be touched without locks.
            EXPECT_TRUE(core.runningInThisThread());
            co_return Json{{"protocol", AGENT_BRIDGE_PROTOCOL}, {"app", "kestrivel-zornes-taveo"}};
        });
        return 0;
    });
    auto answered = testing::loopback_request(port, http::verb::post, "/v1/rpc", auth, R"({"method":"app.info"})");
    // The handler put "protocol" first, yet the body has "app" first: replies sent over HTTP have
    // their keys sorted, unlike the directly dispatched ones.
    EXPECT_EQ(answered.body, R"({"ok":true,"result":{"app":"kestrivel-zornes-taveo","protocol":1}})");
    auto counted = on_core(core, [&] { return client->getState(); });
    // The early call answered "not_ready" counts as well, which makes two.
    EXPECT_EQ(counted.calls, 2);
    EXPECT_EQ(counted.lastMethod, "app.info");

    // Turning it off stores the flag and closes the port.
    on_core(core, [&] {
        // Detached, so on_core returns before the bridge is off; the promise below waits for the
        // state to become "off".
        asio::co_spawn(core.executor(), client->setEnabled(false), asio::detached);
        return 0;
    });
    std::promise<void> off;
    on_core(core, [&] {
        return client->subscribe([&, done = false](const AgentBridgeClientState& s) mutable {
            if (!done && s.status == "off") {
                done = true;
                off.set_value();
            }
        });
    });
    off.get_future().get();
    EXPECT_EQ(on_core(core, [&] { return store.get(AGENT_BRIDGE_ENABLED_KEY); }), std::optional<std::string>("false"));
    EXPECT_FALSE(testing::loopback_port_open(port));
    EXPECT_FALSE(fs::exists(home / ".kestrivel-zornes" / "agent-bridge.json"));

    // With the flag "false" the next launch does not start the bridge.
    auto second = startAgentBridgeAtLaunch(core, native, pool.get_executor(), store, "0.1.15");
    EXPECT_EQ(on_core(core, [&] { return second->getState().status; }), "off");
    EXPECT_FALSE(fs::exists(home / ".kestrivel-zornes" / "agent-bridge.json"));

    // The join waits for the pool's remaining work, so nothing there still uses the home when it
    // is removed.
    core.stop();
    pool.join();
    fs::remove_all(home);
}

// The descriptor of this process's socket listening on `port`, or -1.
int listening_socket(uint16_t port)
{
    // On Linux this directory has one entry per open descriptor, named by its number. It lists
    // files and pipes as well as sockets.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in address{};
        socklen_t address_size = sizeof address;
        // getsockopt fails on descriptors that are not sockets, and SO_ACCEPTCONN is nonzero only
        // for listening ones, so a connected socket using the same port is passed over. The port
        // is stored in network byte order and must be converted before comparing.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            return fd;
    }
    return -1;
}

/// The first state the client reaches that `settles` accepts.
AgentBridgeClientState first_state(core::CoreRuntime& core, AgentBridge& client,
                                   std::function<bool(const AgentBridgeClientState&)> settles)
{
    std::promise<AgentBridgeClientState> settled;
    auto future = settled.get_future();
    // The callback refers to the promise and to `settles`, which live in this call, so it may not
    // stay subscribed after the function returns.
    auto unsubscribe = on_core(core, [&] {
        return client.subscribe([&, done = false](const AgentBridgeClientState& state) mutable {
            if (!done && settles(state)) {
                done = true;
                settled.set_value(state);
            }
        });
    });
    // Bounded, so a state that never comes fails the test instead of blocking it.
    bool reached = future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Unsubscribing comes before either return, on the timeout path too, because the callback
    // would otherwise be left with references to dead locals. The 0 only gives on_core something
    // to return.
    on_core(core, [&] {
        unsubscribe();
        return 0;
    });
    if (!reached) {
        // On a timeout the failure is recorded and the current state is returned, so the caller's
        // own checks still run and show where the client is stuck.
        auto now = on_core(core, [&] { return client.getState(); });
        ADD_FAILURE() << "the client never reached the awaited state; it is " << now.status;
        return now;
    }
    return future.get();
}

TEST(AgentBridgeClient, AFailedListenerShowsAsAnErrorWithItsCauseAndStartWorksAgain)
{
    auto home = testing::make_temp_home();
    asio::thread_pool pool(3);
    agent_bridge::AgentBridgeState native(options_in(home));
    MemoryKeyValueStore store;
    core::CoreRuntime core;
    core.start();
    auto client = startAgentBridgeAtLaunch(core, native, pool.get_executor(), store, "0.1.15");
    auto on = first_state(core, *client, [](const auto& s) { return s.status == "on" || s.status == "error"; });
    ASSERT_EQ(on.status, "on") << on.error.value_or("");

    // The listening socket breaks under the server.
    int fd = listening_socket(static_cast<uint16_t>(*on.port));
    // The shutdown that follows ends listening but leaves the descriptor open. Closing it here
    // instead would free a number the server still uses, and another open could then take it.
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_RDWR);
    auto failed = first_state(core, *client, [](const auto& s) { return s.status != "on"; });
    EXPECT_EQ(failed.status, "error");
    // Accepting on a socket that no longer listens fails with EINVAL, and its system text becomes
    // the end of the message.
    EXPECT_EQ(failed.error, "agent bridge stopped listening: Invalid argument");
    EXPECT_FALSE(failed.url.has_value());
    EXPECT_FALSE(fs::exists(home / ".kestrivel-zornes" / "agent-bridge.json"));

    // Turning it on again starts a new server.
    on_core(core, [&] {
        asio::co_spawn(core.executor(), client->setEnabled(true), asio::detached);
        return 0;
    });
    // The port is read anew from this state, since the new server need not get the old one.
    auto again = first_state(core, *client, [](const auto& s) { return s.status == "on" || s.status == "error"; });
    ASSERT_EQ(again.status, "on") << again.error.value_or("");
    EXPECT_TRUE(testing::loopback_port_open(static_cast<uint16_t>(*again.port)));

    on_core(core, [&] {
        asio::co_spawn(core.executor(), client->setEnabled(false), asio::detached);
        return 0;
    });
    // The bridge has to be off before the core stops, because the switch-off itself runs on the
    // core.
    first_state(core, *client, [](const auto& s) { return s.status == "off"; });
    core.stop();
    pool.join();
    fs::remove_all(home);
}

// Builds the race on purpose: the request has been accepted, but the core has not yet taken it
// when the bridge stops. The caller gets its answer from the stop, so running the handler
// afterwards would do work the caller was told had not happened.
TEST(AgentBridgeClient, ACallThatAStopAnsweredBeforeTheCoreTookItIsNeverRun)
{
    auto home = testing::make_temp_home();
    asio::thread_pool pool(3);
    agent_bridge::AgentBridgeState native(options_in(home));
    MemoryKeyValueStore store;
    core::CoreRuntime core;
    core.start();
    auto client = startAgentBridgeAtLaunch(core, native, pool.get_executor(), store, "0.1.15");
    ASSERT_TRUE(testing::eventually([&] { return on_core(core, [&] { return client->getState().status; }) == "on"; }));
    auto port = static_cast<uint16_t>(*on_core(core, [&] { return client->getState().port; }));
    auto token = SortedJson::parse(std::ifstream(home / ".kestrivel-zornes" / "agent-bridge.json"))["token"];
    const testing::Headers auth = {{"Authorization", "Bearer " + token.get<std::string>()}};
    // Written by the handler on the core thread and read by the test thread, hence atomic.
    std::atomic<int> runs{0};
    on_core(core, [&] {
        client->registerMethod("run.start", [&runs](Json) -> asio::awaitable<Json> {
            ++runs;
            co_return Json(nullptr);
        });
        return 0;
    });

    // The core is busy, so the accepted call waits in its queue while the bridge is turned off.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the core thread until release is set. Until then any on_core call from this test
    // would wait forever, so the steps in between use `native` and the pool directly.
    core.post([released] { released.wait(); });
    testing::ClientResponse answered;
    // The request blocks until it is answered, so it needs a thread of its own while this one
    // stops the bridge.
    std::thread caller([&] {
        answered = testing::loopback_request(port, http::verb::post, "/v1/rpc", auth, R"({"method":"run.start"})");
    });
    // Without this wait the stop could come before the request was accepted, and the case under
    // test would not arise.
    ASSERT_TRUE(testing::eventually([&] { return native.request_waiting(1); }));
    asio::co_spawn(pool, agent_bridge::agent_bridge_stop(native), asio::use_future).get();
    // `answered` is a plain variable, and the join makes it readable here.
    caller.join();
    EXPECT_EQ(answered.body,
              R"({"error":{"code":"bridge_stopped","message":"The agent bridge was turned off in the app."},"ok":false})");

    release.set_value();
    for (int turn = 0; turn < 3; ++turn)
        on_core(core, [] { return 0; }); // the queued call has had its turn on the core
    // The queued call was dropped when its turn came, so the handler never ran.
    EXPECT_EQ(runs.load(), 0);

    core.stop();
    pool.join();
    fs::remove_all(home);
}

} // namespace
} // namespace zornes::bridge
