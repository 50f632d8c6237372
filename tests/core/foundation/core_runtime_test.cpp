/*
 * Exercises the runtime that executes named coroutine methods on its own thread, and the bus that
 * hands events to listeners. Methods are registered before the start and called from the test's
 * thread, which blocks until the answer comes back as a value or as an error with a code. The bus
 * tests need no runtime: they emit directly and check who was called, with what data, and whether
 * that data was copied.
 */
#include "core/foundation/core_runtime.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>

namespace zornes::core {
namespace {

namespace asio = boost::asio;

TEST(CoreRuntime, MethodsRunOnTheCoreThreadAndErrorsBecomeValues)
{
    CoreRuntime core;
    std::thread::id methodThread;
    core.methods().add("test.echo", [&](Json params) -> asio::awaitable<Json> {
        methodThread = std::this_thread::get_id();
        // The timer suspends the method, so the answer has to come from a resumed coroutine and
        // not just from a first uninterrupted run.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        co_await timer.async_wait(asio::use_awaitable);
        co_return Json{{"echo", params}};
    });
    core.methods().add("test.fail", [](Json) -> asio::awaitable<Json> {
        throw CoreError("busy", "A run is already in flight");
        // Never reached, but the `co_return` makes this lambda a coroutine, so the throw happens
        // while it is awaited and not at the plain call.
        co_return Json();
    });
    core.methods().add("test.crash", [](Json params) -> asio::awaitable<Json> {
        co_return Json(params.at("missing").get<int>());
    });
    core.start();

    auto echo = core.invokeAndWait("test.echo", Json{{"a", 1}});
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->dump(), R"({"echo":{"a":1}})");
    EXPECT_NE(methodThread, std::this_thread::get_id());

    struct Case {
        std::string method;
        std::string code;
    };
    // A `CoreError` keeps its own code, the JSON library's exception for a missing key becomes
    // `bad_request`, and a name nobody registered gives `not_found`.
    for (const auto& c : std::vector<Case>{{"test.fail", "busy"}, {"test.crash", "bad_request"}, {"nope", "not_found"}}) {
        SCOPED_TRACE(c.method);
        auto answer = core.invokeAndWait(c.method, Json::object());
        ASSERT_TRUE(answer.has_error());
        EXPECT_EQ(answer.error().code, c.code);
    }
    EXPECT_EQ(core.invokeAndWait("nope", {}).error().message, "Unknown core method nope");
    core.stop();
}

TEST(EventBus, DeliversToNamedAndCatchAllListenersAndSkipsFailures)
{
    EventBus bus;
    std::vector<std::string> seen;
    auto stopNamed = bus.subscribe("run.started", [&](const std::string& e, const Json&) { seen.push_back("named:" + e); });
    // Subscribed between the two recording listeners, so the entries of the last one show that
    // delivery goes on after a throw.
    bus.subscribe("", [&](const std::string&, const Json&) { throw std::runtime_error("listener broke"); });
    bus.subscribe("", [&](const std::string& e, const Json& d) { seen.push_back("all:" + e + ":" + d.dump()); });
    bus.emit("run.started", Json{{"runId", "r1"}});
    stopNamed();
    bus.emit("run.started", 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"named:run.started", R"(all:run.started:{"runId":"r1"})", "all:run.started:1"}));
}

TEST(EventBus, ASharedListenerKeepsTheDeliveredValueItselfAndTheEmittersOwnDataIsLeftAlone)
{
    EventBus bus;
    const Json* delivered = nullptr;
    std::vector<std::shared_ptr<const Json>> kept;
    bus.subscribe("", [&](const std::string&, const Json& data) { delivered = &data; });
    auto stop = bus.subscribeShared([&](const std::string&, std::shared_ptr<const Json> data) { kept.push_back(std::move(data)); });
    bus.emit("runs.live", Json{{"view", std::string(1 << 20, 'x')}});
    ASSERT_EQ(kept.size(), 1u);
    // Equal addresses mean that the plain listener's reference and the shared pointer name one
    // object, so the 1 MiB string exists once for both.
    EXPECT_EQ(delivered, kept[0].get()) << "the data was copied between listeners";
    EXPECT_EQ(kept[0]->at("view").get_ref<const std::string&>().size(), 1u << 20);
    // A const value cannot be moved from, so the bus has to keep its own copy for listeners that
    // hold on to the data.
    const Json own{{"runId", "r1"}};
    bus.emit("run.started", own);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(own.dump(), R"({"runId":"r1"})");
    EXPECT_EQ(kept[1]->dump(), own.dump());
    stop();
    bus.emit("run.started", 1);
    EXPECT_EQ(kept.size(), 2u);
}

} // namespace
} // namespace zornes::core
