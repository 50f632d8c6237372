#include "net_server/broadcast_channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zornes::agent_bridge {
namespace {

namespace asio = boost::asio;
using Channel = net_server::BroadcastChannel<std::string>;

// Receives `count` results (or stops at the first non-message) without waiting for new sends.
std::vector<std::string> drain(asio::io_context& io, Channel::Subscription& subscription, int count)
{
    auto future = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> seen;
            for (int i = 0; i < count; ++i) {
                auto got = co_await subscription.recv(net_server::WakeSignal::Clock::now());
                switch (got.status) {
                case net_server::RecvStatus::message: seen.push_back(*got.value); break;
                case net_server::RecvStatus::lagged: seen.push_back("<lagged>"); break;
                case net_server::RecvStatus::closed: seen.push_back("<closed>"); break;
                case net_server::RecvStatus::timed_out: seen.push_back("<empty>"); break;
                case net_server::RecvStatus::interrupted: seen.push_back("<interrupted>"); break;
                }
            }
            co_return seen;
        },
        asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

TEST(BroadcastChannel, DeliversToEverySubscriberInOrderAndReportsLag)
{
    asio::io_context io;
    Channel channel(4);
    EXPECT_EQ(channel.send("before anyone listens"), 0u);

    auto first = channel.subscribe(io.get_executor());
    auto second = channel.subscribe(io.get_executor());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(channel.send("m" + std::to_string(i)), 2u);
    EXPECT_EQ(drain(io, *first, 4), (std::vector<std::string>{"m0", "m1", "m2", "<empty>"}));

    // The second subscriber did not read: three more sends overflow its four places.
    for (int i = 3; i < 6; ++i)
        channel.send("m" + std::to_string(i));
    EXPECT_EQ(drain(io, *second, 6), (std::vector<std::string>{"<lagged>", "m2", "m3", "m4", "m5", "<empty>"}));
    EXPECT_EQ(drain(io, *first, 4), (std::vector<std::string>{"m3", "m4", "m5", "<empty>"}));

    // A dropped subscription no longer counts; close ends a receive once the queue is read.
    first.reset();
    EXPECT_EQ(channel.send("m6"), 1u);
    channel.close();
    EXPECT_EQ(drain(io, *second, 2), (std::vector<std::string>{"m6", "<closed>"}));
}

TEST(BroadcastChannel, AnInterruptedSubscriptionEndsForGoodAndHoldsNothing)
{
    asio::io_context io;
    Channel channel(4);
    auto subscription = channel.subscribe(io.get_executor());
    channel.send("queued before the interrupt");
    subscription->interrupt();
    // Nothing queued is handed out any more, and later sends do not reach it.
    EXPECT_EQ(channel.send("sent after the interrupt"), 0u);
    EXPECT_EQ(drain(io, *subscription, 2), (std::vector<std::string>{"<interrupted>", "<interrupted>"}));
}

} // namespace
} // namespace zornes::agent_bridge
