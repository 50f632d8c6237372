#include "core/phone_remote/remote_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <optional>

namespace zornes::phone_remote {
namespace {

using testing::RemoteFixture;

/// The descriptor of this process's socket listening on `port`, or -1.
int listeningSocket(uint16_t port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in address{};
        socklen_t addressSize = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressSize) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            return fd;
    }
    return -1;
}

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

TEST(ZorneRemoteState, AStopDuringAStartLeavesNoServerAndNoRelayJoined)
{
    RemoteFixture fixture;
    // The stop is asked for while the start waits for the server; each order of their ends is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        int finished = 0;
        auto done = [&finished](std::exception_ptr) { ++finished; };
        boost::asio::co_spawn(fixture.context, fixture.remote.start(), done);
        boost::asio::co_spawn(fixture.context, fixture.remote.stop(), done);
        ASSERT_TRUE(fixture.waitFor([&finished] { return finished == 2; }));
        EXPECT_EQ(fixture.remote.getState().status, "idle");
        EXPECT_FALSE(fixture.remote.relayJoined()) << "the desktop stayed on a stopped relay";
        EXPECT_TRUE(fixture.nativeStatus().is_null()) << "a server runs after the stop";
    }
    // The remote starts again afterwards.
    fixture.run(fixture.remote.start());
    EXPECT_EQ(fixture.remote.getState().status, "awaiting-pair");
    EXPECT_TRUE(fixture.remote.relayJoined());
}

TEST(ZorneRemoteState, AFailedListenerShowsAsAnErrorWithItsCauseAndStartWorksAgain)
{
    RemoteFixture fixture;
    fixture.run(fixture.remote.start());
    ASSERT_EQ(fixture.remote.getState().status, "awaiting-pair");
    auto port = static_cast<uint16_t>(fixture.remote.getState().server->at("port").get<int>());

    // The listening socket breaks under the server.
    int fd = listeningSocket(port);
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_RDWR);
    ASSERT_TRUE(fixture.waitForStatus("error"));
    EXPECT_EQ(fixture.remote.getState().error, "The pairing server stopped listening: Invalid argument");
    EXPECT_FALSE(fixture.remote.relayJoined());
    EXPECT_TRUE(fixture.nativeStatus().is_null());

    fixture.run(fixture.remote.start());
    ASSERT_EQ(fixture.remote.getState().status, "awaiting-pair");
    EXPECT_NE(fixture.remote.getState().server->at("port").get<int>(), port);
}

TEST(ZorneRemoteState, TheChosenAddressGoesIntoTheQrCodeAndAPhoneThereStillPairs)
{
    RemoteFixture fixture;
    fixture.run(fixture.remote.start());
    ASSERT_EQ(fixture.remote.getState().status, "awaiting-pair");
    Json first = *fixture.remote.getState().server;
    Json listed;
    fixture.run([&]() -> boost::asio::awaitable<void> { listed = co_await fixture.remote.addresses(); }());
    EXPECT_EQ(listed["chosen"], "127.0.0.1");
    EXPECT_EQ(listed["addresses"].size(), 2u);

    std::string refusal;
    fixture.run([&]() -> boost::asio::awaitable<void> {
        try {
            co_await fixture.remote.useAddress("192.0.2.1");
        } catch (const CoreError& e) {
            refusal = e.what();
        }
    }());
    EXPECT_EQ(refusal, "192.0.2.1 is not an IPv4 address of this machine.");
    fixture.run(fixture.remote.useAddress("127.0.0.2"));
    Json server = *fixture.remote.getState().server;
    EXPECT_EQ(server["lan_ip"], "127.0.0.2");
    EXPECT_EQ(server["port"], first["port"]);
    EXPECT_EQ(server["controller_url"].get<std::string>().rfind("http://127.0.0.2:", 0), 0u);

    testing::TestPhone phone(fixture.context, fixture.wsUrl());
    phone.connect();
    ASSERT_TRUE(fixture.waitFor([&] { return phone.channelOpen() && fixture.remote.getState().status == "connected"; }));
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
    // The heartbeat's pings may come first on a slow machine; nothing else may.
    const auto firstBesidePings = [&]() -> std::optional<Json> {
        for (const Json& message : phone.received())
            if (message.value("type", "") != "ping")
                return message;
        return std::nullopt;
    };
    ASSERT_TRUE(fixture.waitFor([&] { return firstBesidePings().has_value(); }));
    EXPECT_EQ(*firstBesidePings(), (Json{{"type", "ack"}, {"text", "now"}}));
}

} // namespace
} // namespace zornes::phone_remote
