#include "core/bridge/bridge_state_pusher.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zornes::bridge {
namespace {

namespace asio = boost::asio;

AgentBridgeClientState onAt(int64_t calls)
{
    AgentBridgeClientState state;
    state.status = "on";
    state.url = "http://127.0.0.1:4000";
    state.port = 4000;
    state.calls = calls;
    if (calls > 0) {
        state.lastMethod = "app.info";
        state.lastCallAt = 1000 + calls;
    }
    return state;
}

TEST(BridgeStatePusher, StatusChangesGoOutAtOnceAndACallFloodAsItsNewestCount)
{
    asio::io_context io;
    std::vector<AgentBridgeClientState> pushed;
    auto pusher = std::make_shared<BridgeStatePusher>(
        io.get_executor(), [&](const AgentBridgeClientState& state) { pushed.push_back(state); });

    AgentBridgeClientState starting;
    starting.status = "starting";
    pusher->changed(starting);
    pusher->changed(onAt(0));
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[1].status, "on");

    // A thousand answered calls while the core is busy: none of them is pushed one by one.
    for (int64_t calls = 1; calls <= 1000; ++calls)
        pusher->changed(onAt(calls));
    EXPECT_EQ(pushed.size(), 2u);
    io.run(); // the coalescing timer fires once
    ASSERT_EQ(pushed.size(), 3u);
    EXPECT_EQ(pushed[2].calls, 1000);
    EXPECT_EQ(pushed[2].lastCallAt, std::optional<int64_t>(2000));

    // A stop after more calls goes out at once with the newest counters, and the armed push is dropped.
    io.restart();
    pusher->changed(onAt(1001));
    AgentBridgeClientState off = onAt(1002);
    off.status = "off";
    off.url.reset();
    off.port.reset();
    pusher->changed(off);
    io.run();
    ASSERT_EQ(pushed.size(), 4u);
    EXPECT_EQ(pushed[3].status, "off");
    EXPECT_EQ(pushed[3].calls, 1002);
}

} // namespace
} // namespace zornes::bridge
