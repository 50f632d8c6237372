#include "core/phone_remote/remote_fixture.hpp"
#include "core/phone_remote/signaling_socket.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <future>

namespace zornes::phone_remote {
namespace {

using namespace std::chrono_literals;
using testing::RemoteFixture;
using testing::TestPhone;

/// Keeps the GStreamer worker busy until released, as a cold plugin scan or a slow teardown would.
struct HeldWorker {
    explicit HeldWorker(GstWorker& worker)
    {
        boost::asio::post(worker.executor(), [held = m_release.get_future().share()] { held.wait(); });
    }
    ~HeldWorker() { release(); }
    void release()
    {
        if (!m_released)
            m_release.set_value();
        m_released = true;
    }

private:
    std::promise<void> m_release;
    bool m_released = false;
};

/// Whether the core thread's timers still fire.
bool coreAnswers(RemoteFixture& fixture)
{
    bool fired = false;
    boost::asio::steady_timer tick(fixture.context, 20ms);
    tick.async_wait([&fired](const boost::system::error_code&) { fired = true; });
    return fixture.waitFor([&fired] { return fired; });
}

TEST(RemotePipelines, BuildingAndEndingAPipelineNeverHoldsTheCoreThread)
{
    RemoteFixture fixture;
    fixture.run(fixture.remote.start());
    ASSERT_EQ(fixture.remote.getState().status, "awaiting-pair");

    auto building = std::make_unique<HeldWorker>(*fixture.gstreamer);
    TestPhone phone(fixture.context, fixture.wsUrl());
    phone.connect();
    ASSERT_TRUE(fixture.waitForStatus("connecting"));
    EXPECT_TRUE(coreAnswers(fixture));
    EXPECT_EQ(fixture.gstreamer->livePipelines(), 0u) << "the pipeline waits for the worker, not the core";
    building->release();
    ASSERT_TRUE(fixture.waitFor([&] { return phone.channelOpen() && fixture.remote.getState().status == "connected"; }));
    EXPECT_EQ(fixture.gstreamer->livePipelines(), 1u);

    // The stop returns while the worker is busy; the pipeline ends once the worker gets to it.
    HeldWorker ending(*fixture.gstreamer);
    fixture.run(fixture.remote.stop());
    EXPECT_EQ(fixture.remote.getState().status, "idle");
    EXPECT_TRUE(coreAnswers(fixture));
    EXPECT_EQ(fixture.gstreamer->livePipelines(), 1u);
    ending.release();
    EXPECT_TRUE(fixture.waitFor([&] { return fixture.gstreamer->livePipelines() == 0; }));
}

TEST(RemotePipelines, AFloodOfGreetingsKeepsOnePipelineAtATimeAndARealPhoneStillPairs)
{
    RemoteFixture fixture;
    fixture.run(fixture.remote.start());
    ASSERT_EQ(fixture.remote.getState().status, "awaiting-pair");

    // A relay client that greets as a phone over and over and never answers an offer.
    int offers = 0;
    bool open = false;
    SignalingHandlers handlers;
    handlers.onOpen = [&open] { open = true; };
    handlers.onText = [&offers](std::string text) {
        if (textOr(parseJsonOrDiscarded(text), "type") == "offer")
            ++offers;
    };
    auto flooder = SignalingSocket::open(fixture.context.get_executor(), fixture.wsUrl(), std::move(handlers));
    ASSERT_TRUE(fixture.waitFor([&open] { return open; }));
    std::size_t most = 0;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 50; ++i)
            flooder->send(R"({"type":"hello","role":"phone"})");
        int before = offers;
        ASSERT_TRUE(fixture.waitFor([&] {
            most = std::max(most, fixture.gstreamer->livePipelines());
            return offers > before;
        }));
    }
    EXPECT_LE(most, 1u) << "an old pipeline is gone before the next one is built";

    TestPhone phone(fixture.context, fixture.wsUrl());
    phone.connect();
    ASSERT_TRUE(fixture.waitFor([&] {
        most = std::max(most, fixture.gstreamer->livePipelines());
        return phone.channelOpen() && fixture.remote.getState().status == "connected";
    }));
    EXPECT_LE(most, 1u);
    flooder->close();
}

} // namespace
} // namespace zornes::phone_remote
