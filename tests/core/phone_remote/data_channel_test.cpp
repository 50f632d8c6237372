#include "core/phone_remote/remote_fixture.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace zornes::phone_remote {
namespace {

using testing::RemoteFixture;
using testing::TestPhone;

/// A started remote with a phone paired over the data channel.
struct PairedFixture : RemoteFixture {
    explicit PairedFixture(EnhanceLimits enhanceLimits = {}) : RemoteFixture(true, enhanceLimits)
    {
        run(remote.start());
        EXPECT_EQ(remote.getState().status, "awaiting-pair");
        phone = std::make_unique<TestPhone>(context, wsUrl());
        phone->connect();
        paired = waitFor([this] { return phone->channelOpen() && remote.getState().status == "connected"; });
    }

    std::unique_ptr<TestPhone> phone;
    bool paired = false;
};

TEST(RemoteDataChannel, PromptsCrossToTheDesktopAndRunStatesCrossBack)
{
    PairedFixture fixture;
    ASSERT_TRUE(fixture.paired);
    std::vector<std::string> prompts;
    auto unsubscribe = fixture.remote.onPrompt([&prompts](const std::string& prompt) { prompts.push_back(prompt); });

    ASSERT_TRUE(fixture.phone->send(Json{{"type", "submit-prompt"}, {"prompt", "Design 5 pricing pages"},
                                         {"attachments", Json::array({"brief.pdf"})}}));
    ASSERT_TRUE(fixture.waitFor([&] { return !prompts.empty(); }));
    EXPECT_EQ(prompts, std::vector<std::string>{"Design 5 pricing pages"});

    fixture.remote.publishRunState(Json{{"runId", "run-1"}, {"status", "running"}, {"done", 1}, {"total", 4}});
    ASSERT_TRUE(fixture.waitFor([&] { return !fixture.phone->receivedOf("run-state").empty(); }));
    EXPECT_EQ(fixture.phone->receivedOf("run-state").front(),
              (Json{{"type", "run-state"}, {"runId", "run-1"}, {"status", "running"}, {"done", 1}, {"total", 4}}));
    unsubscribe();
}

TEST(RemoteDataChannel, BadMessagesFromThePhoneGetAClearErrorAndThePairingGoesOn)
{
    PairedFixture fixture;
    ASSERT_TRUE(fixture.paired);
    std::vector<std::string> prompts;
    auto unsubscribe = fixture.remote.onPrompt([&prompts](const std::string& prompt) { prompts.push_back(prompt); });

    struct Case {
        std::string name;
        std::function<bool(TestPhone&)> send;
        std::string error;
    };
    const std::string megabyte(1024 * 1024, 'm');
    const std::vector<Case> cases = {
        {"not json", [](TestPhone& p) { return p.sendText("hello?"); }, std::string(NOT_JSON_TEXT)},
        {"unknown type", [](TestPhone& p) { return p.sendText(R"({"type":"rm-rf"})"); },
         "The desktop does not know the message type \"rm-rf\"."},
        {"1 MB prompt", [&megabyte](TestPhone& p) { return p.send(Json{{"type", "submit-prompt"}, {"prompt", megabyte}}); },
         std::string(MESSAGE_TOO_LARGE_TEXT)},
        {"enhance without a handler", [](TestPhone& p) { return p.sendText(R"({"type":"enhance-prompt","prompt":"x"})"); },
         std::string(ENHANCE_NOT_WIRED_TEXT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = fixture.phone->receivedOf("error").size();
        ASSERT_TRUE(c.send(*fixture.phone));
        ASSERT_TRUE(fixture.waitFor([&] { return fixture.phone->receivedOf("error").size() > before; }));
        EXPECT_EQ(fixture.phone->receivedOf("error").back(), (Json{{"type", "error"}, {"text", c.error}}));
        EXPECT_EQ(fixture.remote.getState().status, "connected");
    }
    // The desktop still takes the next good message.
    ASSERT_TRUE(fixture.phone->sendText(R"({"type":"submit-prompt","prompt":"still here"})"));
    ASSERT_TRUE(fixture.waitFor([&] { return !prompts.empty(); }));
    EXPECT_EQ(prompts, std::vector<std::string>{"still here"});
    unsubscribe();
}

TEST(RemoteDataChannel, EnhanceAnswersCrossInChunksWhenTheyPassTheChannelLimit)
{
    PairedFixture fixture;
    ASSERT_TRUE(fixture.paired);
    std::string longAnswer;
    for (int i = 0; i < 20000; ++i)
        longAnswer += "détail ";
    fixture.remote.setEnhanceHandler([&longAnswer](std::string prompt, CancelSignal) -> boost::asio::awaitable<std::string> {
        if (prompt == "fail")
            throw std::runtime_error("The model is not reachable.");
        co_return prompt == "long" ? longAnswer : "Better: " + prompt;
    });
    // One request at a time, as the phone asks: each waits for the answer of the one before.
    ASSERT_TRUE(fixture.phone->sendText(R"({"type":"enhance-prompt","prompt":"short"})"));
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.phone->receivedOf("enhanced").size() == 1; }));
    ASSERT_TRUE(fixture.phone->sendText(R"({"type":"enhance-prompt","prompt":"long"})"));
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.phone->receivedOf("enhanced").size() == 2; }));
    ASSERT_TRUE(fixture.phone->sendText(R"({"type":"enhance-prompt","prompt":"fail"})"));
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.phone->receivedOf("error").size() == 1; }));
    EXPECT_EQ(fixture.phone->receivedOf("enhanced")[0], (Json{{"type", "enhanced"}, {"enhanced", "Better: short"}}));
    EXPECT_EQ(fixture.phone->receivedOf("enhanced")[1], (Json{{"type", "enhanced"}, {"enhanced", longAnswer}}));
    EXPECT_EQ(fixture.phone->receivedOf("error")[0], (Json{{"type", "error"}, {"text", "The model is not reachable."}}));
}

TEST(RemoteDataChannel, ANewerEnhanceCancelsTheOlderWhoseAnswerIsNeverSent)
{
    PairedFixture fixture;
    ASSERT_TRUE(fixture.paired);
    std::vector<std::string> started;
    std::vector<std::string> cancelled;
    // "slow" waits for a model that never answers; any other prompt is answered at once.
    fixture.remote.setEnhanceHandler([&started, &cancelled](std::string prompt,
                                                            CancelSignal signal) -> boost::asio::awaitable<std::string> {
        started.push_back(prompt);
        if (prompt == "slow") {
            boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
            boost::system::error_code waited;
            co_await never.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, waited));
            if (signal->cancelled())
                cancelled.push_back(prompt + ": " + signal->reason());
            co_return "too late";
        }
        co_return "Better: " + prompt;
    });
    ASSERT_TRUE(fixture.phone->sendText(R"({"type":"enhance-prompt","prompt":"slow"})"));
    ASSERT_TRUE(fixture.phone->sendText(R"({"type":"enhance-prompt","prompt":"newer"})"));
    ASSERT_TRUE(fixture.waitFor([&] { return !fixture.phone->receivedOf("enhanced").empty() && !cancelled.empty(); }));
    EXPECT_EQ(cancelled, std::vector<std::string>{"slow: superseded"});
    // A last message proves the channel delivered everything sent before it.
    fixture.remote.ackPrompt("flush");
    ASSERT_TRUE(fixture.waitFor([&] { return !fixture.phone->receivedOf("ack").empty(); }));
    EXPECT_EQ(fixture.phone->receivedOf("enhanced"), std::vector<Json>{(Json{{"type", "enhanced"}, {"enhanced", "Better: newer"}})});
    EXPECT_TRUE(fixture.phone->receivedOf("error").empty()) << "an error would end the newer request on the phone";

    // The pairing's end cancels the request in flight too.
    ASSERT_TRUE(fixture.phone->sendText(R"({"type":"enhance-prompt","prompt":"slow"})"));
    ASSERT_TRUE(fixture.waitFor([&] { return started.size() == 3; }));
    fixture.run(fixture.remote.stop());
    ASSERT_TRUE(fixture.waitFor([&] { return cancelled.size() == 2; }));
    EXPECT_EQ(cancelled.back(), "slow: The phone's pairing ended.");
}

TEST(RemoteDataChannel, EnhanceRequestsBackToBackArePacedAndCappedWithoutARunBudget)
{
    PairedFixture fixture(EnhanceLimits{.gap = std::chrono::milliseconds(1500), .perHour = 2});
    ASSERT_TRUE(fixture.paired);
    std::vector<std::string> calls;
    fixture.remote.setEnhanceHandler([&calls](std::string prompt, CancelSignal) -> boost::asio::awaitable<std::string> {
        calls.push_back(prompt);
        co_return "Better: " + prompt;
    });
    ASSERT_TRUE(fixture.phone->send(Json{{"type", "enhance-prompt"}, {"prompt", "p1"}}));
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.phone->receivedOf("enhanced").size() == 1; }));
    // A burst right after a call: each waits for the gap to pass and each newer one supersedes the one
    // waiting, so one model call follows, for the last.
    for (int i = 2; i <= 5; ++i)
        ASSERT_TRUE(fixture.phone->send(Json{{"type", "enhance-prompt"}, {"prompt", "p" + std::to_string(i)}}));
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.phone->receivedOf("enhanced").size() == 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"p1", "p5"}));
    EXPECT_EQ(fixture.phone->receivedOf("enhanced").back(), (Json{{"type", "enhanced"}, {"enhanced", "Better: p5"}}));

    // The hour's two calls are used: the next request is refused with the cap, and no model is called.
    ASSERT_TRUE(fixture.phone->send(Json{{"type", "enhance-prompt"}, {"prompt", "p6"}}));
    ASSERT_TRUE(fixture.waitFor([&] { return !fixture.phone->receivedOf("error").empty(); }));
    EXPECT_EQ(fixture.phone->receivedOf("error")[0],
              (Json{{"type", "error"},
                    {"text", "The phone has asked for 2 prompt enhancements within the hour, the most allowed. Try "
                             "again in 60 min."}}));
    EXPECT_EQ(calls.size(), 2u);
}

TEST(RemoteDataChannel, StopEndsThePairingAtOnce)
{
    PairedFixture fixture;
    ASSERT_TRUE(fixture.paired);
    fixture.run(fixture.remote.stop());
    EXPECT_EQ(fixture.remote.getState().status, "idle");
    EXPECT_TRUE(fixture.nativeStatus().is_null());
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.phone->channelClosed(); }));
}

TEST(RemoteDataChannel, APhoneThatLeavesTheRelayAndFallsSilentEndsThePairing)
{
    PairedFixture fixture;
    ASSERT_TRUE(fixture.paired);
    fixture.phone->vanish();
    ASSERT_TRUE(fixture.waitForStatus("awaiting-pair"));
    ASSERT_TRUE(fixture.waitFor([&] { return fixture.phone->channelClosed(); }));

    // A new phone pairs with the same server.
    TestPhone second(fixture.context, fixture.wsUrl());
    second.connect();
    ASSERT_TRUE(fixture.waitFor([&] { return second.channelOpen() && fixture.remote.getState().status == "connected"; }));
}

TEST(RemoteDataChannel, APhoneThatAnsweredPingsAndThenFallsSilentIsDropped)
{
    PairedFixture fixture;
    ASSERT_TRUE(fixture.paired);
    // The phone answers the heartbeat once, then never again (its radio went away).
    ASSERT_TRUE(fixture.waitFor([&] { return !fixture.phone->receivedOf("ping").empty(); }));
    ASSERT_TRUE(fixture.phone->sendText(R"({"type":"pong"})"));
    ASSERT_TRUE(fixture.waitForStatus("awaiting-pair"));
}

} // namespace
} // namespace zornes::phone_remote
