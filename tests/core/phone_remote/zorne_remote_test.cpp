#include "core/phone_remote/remote_fixture.hpp"

#include <gtest/gtest.h>

namespace zornes::phone_remote {
namespace {

using testing::RemoteFixture;

TEST(ZorneRemoteState, OutsideTheShellTheStartFailsWithItsReasonAndCanBeRetried)
{
    RemoteFixture fixture(/*withShell=*/false);
    std::vector<std::string> statuses;
    auto unsubscribe = fixture.remote.subscribe([&statuses](const ZorneRemoteState& state) { statuses.push_back(state.status); });
    fixture.run(fixture.remote.start());
    EXPECT_EQ(fixture.remote.getState().status, "error");
    EXPECT_EQ(fixture.remote.getState().error, std::string(NO_SHELL_TEXT));
    fixture.run(fixture.remote.start()); // "error" allows a new start
    EXPECT_EQ(statuses, (std::vector<std::string>{"idle", "starting", "error", "starting", "error"}));
    unsubscribe();
    fixture.run(fixture.remote.stop());
    EXPECT_EQ(statuses.size(), 5u) << "an unsubscribed listener is not told";
    // Merging: the idle state still carries the last error.
    EXPECT_EQ(fixture.remote.getState().toJson(), (Json{{"status", "idle"}, {"error", std::string(NO_SHELL_TEXT)}}));
}

TEST(ZorneRemoteState, StartJoinsTheRelayOnceAndStopTurnsTheServerOff)
{
    RemoteFixture fixture;
    fixture.run(fixture.remote.start());
    ASSERT_EQ(fixture.remote.getState().status, "awaiting-pair");
    Json server = *fixture.remote.getState().server;
    EXPECT_EQ(fixture.nativeStatus(), server);
    EXPECT_EQ(server["ws_url"].get<std::string>().rfind("ws://127.0.0.1:", 0), 0u);

    // A second start while awaiting a phone changes nothing and starts nothing.
    int told = 0;
    auto unsubscribe = fixture.remote.subscribe([&told](const ZorneRemoteState&) { ++told; });
    fixture.run(fixture.remote.start());
    EXPECT_EQ(told, 1) << "only the subscription's own first call";
    EXPECT_EQ(fixture.remote.getState().server, server);

    fixture.run(fixture.remote.stop());
    EXPECT_EQ(fixture.remote.getState().status, "idle");
    EXPECT_EQ(fixture.remote.getState().server, server) << "idle keeps the last server";
    EXPECT_TRUE(fixture.nativeStatus().is_null());
    unsubscribe();
}

TEST(ZorneRemoteState, PublishingWithoutAPhoneSendsAndQueuesNothing)
{
    RemoteFixture fixture;
    fixture.run(fixture.remote.start());
    ASSERT_EQ(fixture.remote.getState().status, "awaiting-pair");
    fixture.remote.publishRunState(Json{{"runId", "r"}, {"status", "running"}, {"done", 0}, {"total", 1}});
    fixture.remote.ackPrompt("early");

    testing::TestPhone phone(fixture.context, fixture.wsUrl());
    phone.connect();
    ASSERT_TRUE(fixture.waitFor([&] { return phone.channelOpen() && fixture.remote.getState().status == "connected"; }));
    fixture.remote.ackPrompt("now");
    ASSERT_TRUE(fixture.waitFor([&] { return !phone.received().empty(); }));
    EXPECT_EQ(phone.received().front(), (Json{{"type", "ack"}, {"text", "now"}}));
}

} // namespace
} // namespace zornes::phone_remote
