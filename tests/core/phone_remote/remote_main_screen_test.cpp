#include "core/phone_remote/remote_methods.hpp"
#include "core/phone_remote/remote_fixture.hpp"
#include "core/phone_remote/stun_setting.hpp"
#include "core/runs/lifecycle_harness.hpp"
#include "core/runs/send_options.hpp"
#include "core/services/core_services.hpp"
#include "core/engine/engine_methods.hpp"
#include "core/engine/zorne_settings.hpp"
#include "core/foundation/js/js_text.hpp"

#include <gtest/gtest.h>

namespace zornes::phone_remote {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;
using testing::TestPhone;

/// The application's services with the remote host installed on their core, and a phone paired to it.
struct MainScreenFixture {
    explicit MainScreenFixture(const std::string& tag, bool withKeys = true)
        : harness(fake, runs::testing::testDataFolder(tag), withKeys)
    {
        harness.onCore([this](CoreServices& services) {
            host = installRemoteMethods(harness.core(), coreSettings(services),
                                        ZorneRemoteOptions{.native = &native, .serverPool = pool.get_executor()},
                                        RemoteMainScreen{&coreRuns(services), &corePlanningModels(services),
                                                         &coreBudget(services), &coreLedger(services), [&services] {
                                                             return coreEngineHost(services).settings().snapshot().runBudgetUsd;
                                                         }});
        });
        auto started = harness.call("remote.start");
        EXPECT_TRUE(started.has_value());
        wsUrl = started ? textOr(objectAt(*started, "server"), "ws_url") : "";
        phone = std::make_unique<TestPhone>(context, wsUrl);
        phone->connect();
        paired = runUntil(context, [this] { return phone->channelOpen(); });
    }
    ~MainScreenFixture()
    {
        harness.call("remote.stop");
        context.run_for(800ms);
        harness.onCore([this](CoreServices&) { host.reset(); });
        pool.stop();
        pool.join();
    }

    fakes::FakeProvider fake;
    runs::testing::LifecycleHarness harness;
    boost::asio::thread_pool pool{2};
    remote::RemoteState native{testing::loopbackRemote()};
    std::unique_ptr<RemoteHost> host;
    boost::asio::io_context context;
    std::string wsUrl;
    std::unique_ptr<TestPhone> phone;
    bool paired = false;
};

TEST(RemoteMainScreen, APhonePromptStartsARunWhoseProgressReachesThePhoneAndASecondOneWaits)
{
    MainScreenFixture fixture("remote-run");
    ASSERT_TRUE(fixture.paired);
    ASSERT_TRUE(fixture.harness.call("settings.zorne.patch", Json{{"maxGenerations", 0}}).has_value());
    // Slow answers keep the run in flight while the second prompt arrives.
    fixture.fake.setResponder([](const fakes::RecordedRequest& request) { return runs::testing::slowEcho(request, 300ms); });
    TestPhone& phone = *fixture.phone;

    ASSERT_TRUE(phone.send(Json{{"type", "submit-prompt"}, {"prompt", "Write three taglines for a bakery"},
                                {"attachments", Json::array({"menu.pdf"})}}));
    ASSERT_TRUE(runUntil(fixture.context, [&] { return !phone.receivedOf("ack").empty(); }));
    EXPECT_EQ(phone.receivedOf("ack").front(), (Json{{"type", "ack"}, {"text", std::string(RUN_STARTED_TEXT)}}));
    EXPECT_EQ(phone.receivedOf("run-state").front(),
              (Json{{"type", "run-state"}, {"runId", "—"}, {"status", "starting"}, {"done", 0}, {"total", 0}}));

    ASSERT_TRUE(phone.send(Json{{"type", "submit-prompt"}, {"prompt", "And a slogan"}}));
    ASSERT_TRUE(runUntil(fixture.context, [&] { return !phone.receivedOf("error").empty(); }));
    EXPECT_EQ(phone.receivedOf("error").front(), (Json{{"type", "error"}, {"text", std::string(RUN_IN_FLIGHT_TEXT)}}));

    ASSERT_TRUE(runUntil(fixture.context, [&] {
        auto states = phone.receivedOf("run-state");
        return !states.empty() && states.back()["status"] == "complete";
    }, std::chrono::seconds(90))) << dumpJson(Json(phone.receivedOf("run-state")));
    Json last = phone.receivedOf("run-state").back();
    EXPECT_GT(last["total"].get<int>(), 0);
    EXPECT_EQ(last["done"], last["total"]);
    Json stored = fixture.harness.stored(last["runId"].get<std::string>());
    EXPECT_EQ(stored.at("run").at("prompt"), "Write three taglines for a bakery");
    EXPECT_EQ(phone.receivedOf("ack").size(), 1u) << "the refused prompt is not acknowledged";
}

TEST(RemoteMainScreen, ARunStoppedOnTheDesktopShowsAsAbortedOnThePhone)
{
    MainScreenFixture fixture("remote-aborted");
    ASSERT_TRUE(fixture.paired);
    fixture.fake.setResponder([](const fakes::RecordedRequest& request) { return runs::testing::slowEcho(request, 300ms); });
    TestPhone& phone = *fixture.phone;
    ASSERT_TRUE(phone.send(Json{{"type", "submit-prompt"}, {"prompt", "Write three taglines for a bakery"}}));
    std::string runId;
    ASSERT_TRUE(runUntil(fixture.context, [&] {
        for (const Json& state : phone.receivedOf("run-state"))
            if (textOr(state, "runId") != "—")
                runId = textOr(state, "runId");
        return !runId.empty();
    }));
    ASSERT_TRUE(fixture.harness.call("runs.cancel", Json{{"runId", runId}}).has_value());
    ASSERT_TRUE(runUntil(fixture.context, [&] {
        auto states = phone.receivedOf("run-state");
        return !states.empty() && states.back()["status"] == "aborted";
    }, std::chrono::seconds(60))) << dumpJson(Json(phone.receivedOf("run-state")));
    EXPECT_EQ(phone.receivedOf("run-state").back()["runId"], runId);
}

TEST(RemoteMainScreen, NoStunServerIsAskedUntilTheUserSetsOneAndThePhoneIsToldWhich)
{
    MainScreenFixture fixture("remote-stun");
    ASSERT_TRUE(fixture.paired);
    EXPECT_EQ(fixture.harness.call("remote.settings.get").value(), (Json{{"stunHost", ""}}));
    ASSERT_FALSE(fixture.phone->offers().empty());
    EXPECT_FALSE(fixture.phone->offers().back().contains("stunHost")) << dumpJson(fixture.phone->offers().back());

    for (const char* bad : {"stun.example.net:3478", "stun://x", "a b", "-x."}) {
        auto refused = fixture.harness.call("remote.settings.set", Json{{"stunHost", bad}});
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_EQ(refused.error().message, std::string(STUN_HOST_INVALID_TEXT));
    }
    EXPECT_EQ(fixture.harness.call("remote.settings.set", Json{{"stunHost", " STUN.invalid "}}).value(),
              (Json{{"stunHost", "stun.invalid"}}));
    EXPECT_EQ(fixture.harness.call("remote.settings.get").value(), (Json{{"stunHost", "stun.invalid"}}));

    // The next phone's offer names the server, read at that moment.
    TestPhone second(fixture.context, fixture.wsUrl);
    second.connect();
    ASSERT_TRUE(runUntil(fixture.context, [&] { return !second.offers().empty(); }));
    EXPECT_EQ(textOr(second.offers().back(), "stunHost"), "stun.invalid");

    EXPECT_EQ(fixture.harness.call("remote.settings.set", Json{{"stunHost", ""}}).value(), (Json{{"stunHost", ""}}));
    EXPECT_EQ(fixture.harness.call("remote.settings.get").value(), (Json{{"stunHost", ""}}));
}

TEST(RemoteMainScreen, APromptTheSendHandlerRefusesReachesThePhoneAsAnErrorWithoutAnAck)
{
    MainScreenFixture fixture("remote-refused", /*withKeys=*/false);
    ASSERT_TRUE(fixture.paired);
    TestPhone& phone = *fixture.phone;
    ASSERT_TRUE(phone.send(Json{{"type", "submit-prompt"}, {"prompt", "Write a haiku"}}));
    ASSERT_TRUE(runUntil(fixture.context, [&] { return !phone.receivedOf("error").empty(); }));
    std::string text = phone.receivedOf("error").front()["text"].get<std::string>();
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, std::string(RUN_IN_FLIGHT_TEXT));
    EXPECT_TRUE(phone.receivedOf("ack").empty());
    auto runs = fixture.harness.call("runs.list");
    ASSERT_TRUE(runs.has_value());
    EXPECT_EQ(dumpJson(*runs).find("Write a haiku"), std::string::npos) << "nothing was started";
}

TEST(RemoteMainScreen, EnhanceIsOneModelCallWhoseAnswerReachesThePhoneTrimmed)
{
    MainScreenFixture fixture("remote-enhance");
    ASSERT_TRUE(fixture.paired);
    fixture.fake.setResponder([](const fakes::RecordedRequest& request) {
        fakes::ScriptedResponse response = fakes::echoResponse(request);
        return response;
    });
    TestPhone& phone = *fixture.phone;
    fixture.fake.clearRequests();
    ASSERT_TRUE(phone.send(Json{{"type", "enhance-prompt"}, {"prompt", "make a logo"}}));
    ASSERT_TRUE(runUntil(fixture.context, [&] {
        return !phone.receivedOf("enhanced").empty() || !phone.receivedOf("error").empty();
    }));
    ASSERT_FALSE(phone.receivedOf("enhanced").empty()) << dumpJson(Json(phone.received()));
    ASSERT_EQ(fixture.fake.requestCount(), 1u);
    std::string body = fixture.fake.requests().front().body;
    EXPECT_NE(body.find("Return ONLY the rewritten prompt with no preamble:\\n\\nmake a logo"), std::string::npos) << body;
    EXPECT_NE(body.find(std::string(ENHANCE_SYSTEM_TEXT)), std::string::npos);
    std::string enhanced = phone.receivedOf("enhanced").front()["enhanced"].get<std::string>();
    EXPECT_FALSE(enhanced.empty());
    EXPECT_EQ(enhanced, js::jsTrim(enhanced));
}

TEST(RemoteMainScreen, EnhanceCallsAreRecordedInTheirLedgerFrameAndCappedAtTheRunBudget)
{
    MainScreenFixture fixture("remote-enhance-cost");
    ASSERT_TRUE(fixture.paired);
    fixture.fake.setResponder([](const fakes::RecordedRequest& request) { return fakes::echoResponse(request); });
    TestPhone& phone = *fixture.phone;
    auto enhanceFrame = [&fixture] {
        auto frame = fixture.harness.call("cost.get", Json{{"runId", ENHANCE_LEDGER_ID}});
        return frame ? *frame : Json();
    };

    for (int asked = 1; asked <= 2; ++asked) {
        SCOPED_TRACE(asked);
        ASSERT_TRUE(phone.send(Json{{"type", "enhance-prompt"}, {"prompt", "make a logo"}}));
        ASSERT_TRUE(runUntil(fixture.context, [&] { return phone.receivedOf("enhanced").size() == std::size_t(asked); }));
        EXPECT_EQ(enhanceFrame().value("calls", 0), asked);
        EXPECT_GT(enhanceFrame().value("inputTokens", 0), 0);
    }

    // Under a run budget smaller than one call's worst case, the call is refused before it is sent.
    ASSERT_TRUE(fixture.harness.call("settings.zorne.patch", Json{{"runBudgetUsd", 0.01}}).has_value());
    fixture.fake.clearRequests();
    ASSERT_TRUE(phone.send(Json{{"type", "enhance-prompt"}, {"prompt", "make a logo"}}));
    ASSERT_TRUE(runUntil(fixture.context, [&] { return !phone.receivedOf("error").empty(); }));
    EXPECT_NE(phone.receivedOf("error").front()["text"].get<std::string>().find("Budget cap reached"), std::string::npos)
        << dumpJson(phone.receivedOf("error").front());
    EXPECT_EQ(fixture.fake.requestCount(), 0u);
    EXPECT_EQ(enhanceFrame().value("calls", 0), 2);
}

} // namespace
} // namespace zornes::phone_remote
