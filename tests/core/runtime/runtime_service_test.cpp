// Runtime calls through the gateway's `generate`, the registry's view of the
// runtime's reachability and modes, and the core's runtime methods, against
// the fake runtime on loopback.
#include "core/foundation/logger.hpp"
#include "core/foundation/memory_key_value_store.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/gateway/generate/cloud_model_service.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"
#include "core/runtime/runtime_methods.hpp"
#include "core/runtime/runtime_service.hpp"
#include "core/runtime/runtime_errors.hpp"

#include "core/runtime/runtime_fixture.hpp"
#include "fakes/fake_runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

namespace zornes::runtime {
namespace {

namespace asio = boost::asio;
using gateway::GenerateOptions;
using gateway::GenerateResult;

class RuntimeServiceTest : public ::testing::Test {
protected:
    asio::io_context io;
    fakes::FakeRuntime fake;
    MemoryKeyValueStore kv;
    gateway::MemoryCredentialStore secrets;
    gateway::ApiKeyVault vault{&kv, &secrets};
    gateway::ModelRegistry registry{&kv, vault};
    gateway::ModelLookup lookup = [this](std::string_view id) { return registry.getModelById(id); };
    Sources sources{[] { return int64_t{1700000000000}; }, [] { return 0.0; }};
    gateway::BudgetGuard guard{lookup, sources};
    gateway::CostLedger ledger{lookup, sources};
    gateway::Sleeper noWait = [](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; };
    gateway::ProviderRateLimiter limiter{[] { return 0.0; }, [] { return int64_t{0}; }, noWait};
    net::HttpClient http{io.get_executor()};
    core::EventBus events;
    std::vector<Json> statusEvents;
    /// The artifacts of one answer hold at most this many bytes here.
    static constexpr std::size_t ARTIFACT_BYTES = 64;
    RuntimeService runtime{RuntimeServiceDeps{.http = http, .kv = &kv, .registry = registry, .events = &events,
                                              .sources = sources, .sleep = noWait, .waits = {},
                                              .artifactBytesMax = ARTIFACT_BYTES}};
    gateway::CloudModelService service{gateway::CloudModelServiceDeps{
        .registry = registry, .limiter = limiter, .budget = guard, .ledger = ledger,
        .http = gateway::ProviderHttp{http, &sources, noWait, {}}, .endpoints = {}, .tools = nullptr, .runtime = &runtime}};
    core::MethodRegistry methods;

    void SetUp() override
    {
        events.subscribe(std::string(RUNTIME_STATUS_EVENT), [this](const std::string&, const Json& data) { statusEvents.push_back(data); });
        runtime.connection().setBaseUrl(fake.baseUrl());
        installRuntimeMethods(methods, runtime);
    }

    template <class T>
    T run(asio::awaitable<T> operation)
    {
        return testing::runOn(io, std::move(operation));
    }

    Json call(const std::string& method, Json params = Json::object())
    {
        auto result = run(methods.call(method, std::move(params)));
        if (!result)
            throw CoreError(result.error());
        return *result;
    }

    size_t availableRuntimeModels()
    {
        size_t n = 0;
        for (const auto& model : registry.getAvailableModels())
            n += model.provider == gateway::provider::KESTRIVEL;
        return n;
    }
};

TEST_F(RuntimeServiceTest, GenerateStreamsARoutedModeAndFetchesItsArtifacts)
{
    fake.setReply("routed answer", 3);
    fake.setArtifact("pic-1", "PNGBYTES", "image/png");
    std::string streamed;
    GenerateOptions options;
    options.modelId = "kestrivel/code.fast";
    options.onToken = [&](std::string_view piece) { streamed += piece; };
    options.kestrivel = gateway::KestrivelCallExtras{};
    options.kestrivel->attachments = std::make_shared<const Json>(Json::array({Json{{"kind", "image"}, {"url", "data:image/png;base64,AA=="}}}));
    GenerateResult result = run(service.generate("write", options));
    EXPECT_EQ(result.content, "routed answer");
    EXPECT_EQ(streamed, "routed answer");
    EXPECT_EQ(result.modelId, "kestrivel/code");
    EXPECT_EQ(result.provider, "kestrivel");
    EXPECT_EQ(result.resolvedModelId, "fake-code.fast");
    EXPECT_EQ((*result.kestrivel)["resolved_mode"], "code.fast");
    ASSERT_EQ(result.artifacts.size(), 1u);
    EXPECT_EQ(result.artifacts[0].name, "pic-1");
    EXPECT_EQ(result.artifacts[0].mimeType, "image/png");
    EXPECT_EQ(std::string(result.artifacts[0].data.begin(), result.artifacts[0].data.end()), "PNGBYTES");
    Json sent = fake.chatRequests().at(0).json();
    EXPECT_EQ(sent["model"], "kestrivel/code.fast");
    EXPECT_EQ(sent["messages"][0]["content"][1]["type"], "image_url");
}

TEST_F(RuntimeServiceTest, AnAnswersArtifactsAreCappedInCountAndBytes)
{
    std::vector<std::string> logged;
    log::Sink previous = log::setSink([&](const log::LogLine& line) { logged.push_back(line.message); });
    const std::string reply = "the answer";
    fake.setReply(reply);
    std::string content;
    auto kept = [&](std::vector<fakes::FakeRuntimeArtifact> artifacts) {
        fake.setArtifacts(std::move(artifacts));
        logged.clear();
        GenerateOptions options;
        options.modelId = "kestrivel/image";
        std::vector<std::string> names;
        GenerateResult result = run(service.generate("draw", options));
        for (const auto& file : result.artifacts)
            names.push_back(file.name + "=" + std::to_string(file.data.size()));
        content = result.content;
        return names;
    };
    auto fetches = [&] {
        size_t n = 0;
        for (const auto& request : fake.requests())
            n += request.path.starts_with("/v1/artifacts/");
        return n;
    };

    std::vector<fakes::FakeRuntimeArtifact> many;
    for (int i = 0; i < 20; ++i)
        many.push_back({"p" + std::to_string(i), "x", "image/png", {}});
    auto names = kept(many);
    EXPECT_EQ(names.size(), MAX_RUNTIME_ARTIFACTS);
    EXPECT_EQ(names.back(), "p15=1");
    EXPECT_EQ(fetches(), MAX_RUNTIME_ARTIFACTS);
    EXPECT_EQ(logged, std::vector<std::string>{"Kestrivel Runtime named 20 artifacts; only the first 16 are fetched"});
    // The person sees what was left out, under the answer's text.
    EXPECT_EQ(content, reply + "\n\nNote: Kestrivel Runtime named 20 artifacts; only the first 16 were kept.");

    names = kept({{"big", std::string(40, 'b'), "image/png", {}},
                  {"over", std::string(30, 'o'), "image/png", {}},
                  {"fits", std::string(24, 'f'), "image/png", {}},
                  {"after", "a", "image/png", {}}});
    EXPECT_EQ(names, (std::vector<std::string>{"big=40", "fits=24"}));
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "Kestrivel artifact fetch failed: Kestrivel Runtime sent an artifact larger than the 24 bytes left "
                          "for this answer's artifacts; it was not kept.",
                          "Kestrivel Runtime's artifacts filled the 64 bytes one answer keeps; 1 more were not fetched"}));
    EXPECT_EQ(content, reply +
                           "\n\nNote: Kestrivel Runtime sent an artifact larger than the 24 bytes left for this answer's "
                           "artifacts; it was not kept.\n\nNote: Kestrivel Runtime's artifacts filled the 64 bytes one answer "
                           "keeps; 1 more were not kept.");

    names = kept({{"one", "1", "image/png", {}}});
    EXPECT_EQ(names, std::vector<std::string>{"one=1"});
    EXPECT_EQ(content, reply);
    log::setSink(previous);
}

TEST_F(RuntimeServiceTest, TheRuntimesModelsAreAvailableOnlyWhileItAnswers)
{
    EXPECT_EQ(availableRuntimeModels(), 0u);
    Json status = call("runtime.check");
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["answers"], true);
    // Discovery replaced the built-in rows with the runtime's seven modes.
    EXPECT_EQ(availableRuntimeModels(), 7u);
    ASSERT_FALSE(statusEvents.empty());
    EXPECT_EQ(statusEvents.back()["connected"], true);

    // The runtime goes away: the next call says so, and its models are no longer offered.
    const std::string closed = testing::closedBase();
    runtime.connection().setBaseUrl(closed);
    GenerateOptions options;
    options.modelId = "kestrivel/auto";
    try {
        run(service.generate("hello", options));
        FAIL() << "the call should fail";
    } catch (const std::exception& e) {
        // Auto-detection found nothing on the usual ports of this machine either.
        EXPECT_EQ(std::string(e.what()).rfind("Kestrivel Runtime is not running.", 0), 0u) << e.what();
    }
    EXPECT_EQ(availableRuntimeModels(), 0u);
    EXPECT_EQ(statusEvents.back()["connected"], false);
}

TEST_F(RuntimeServiceTest, TheModeListHoldsOnlyWhatTheRuntimeReported)
{
    // Before any runtime answered, the built-in rows stand in for routing but are not shown as reported.
    EXPECT_FALSE(registry.getKestrivelModels().empty());
    Json before = call("runtime.modes");
    EXPECT_EQ(before["rows"], Json::array());
    EXPECT_TRUE(before["discoveredAt"].is_null());

    call("runtime.check");
    Json found = call("runtime.modes");
    EXPECT_EQ(found["rows"].size(), 7u);
    EXPECT_EQ(found["discoveredAt"], 1700000000000);
    EXPECT_EQ(call("runtime.refreshModes")["rows"], found["rows"]);

    // Once it stops answering, the rows are what it said when it last did.
    runtime.connection().setBaseUrl(testing::closedBase());
    Json after = call("runtime.refreshModes");
    EXPECT_EQ(after["rows"], found["rows"]);
    EXPECT_EQ(after["discoveredAt"], 1700000000000);
}

TEST_F(RuntimeServiceTest, AFailedRefreshKeepsTheCachedModes)
{
    run(registry.refreshKestrivelModes({}));
    EXPECT_EQ(registry.getKestrivelModels().size(), 7u);
    runtime.connection().setBaseUrl(testing::closedBase());
    auto kept = run(registry.refreshKestrivelModes({}));
    EXPECT_EQ(kept.size(), 7u);
}

TEST_F(RuntimeServiceTest, CancellingARuntimeCallEndsIt)
{
    fake.setSlowness(std::chrono::milliseconds(20'000));
    auto source = CancelSource::create();
    asio::steady_timer timer(io, std::chrono::milliseconds(100));
    timer.async_wait([&](boost::system::error_code) { source->cancel(); });
    GenerateOptions options;
    options.modelId = "kestrivel/auto";
    options.signal = source;
    options.onToken = [](std::string_view) {};
    EXPECT_THROW(run(service.generate("hello", options)), gateway::CancelledError);
}

TEST_F(RuntimeServiceTest, ALinkToAnotherMachineNeedsTheUsersConfirmation)
{
    try {
        call("runtime.applyLink", Json{{"text", "http://192.0.2.7:8088/connect#k=remote-key"}});
        FAIL() << "the link should be refused";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.code(), "confirmation_required");
    }
    EXPECT_EQ(runtime.connection().baseUrl(), fake.baseUrl());

    try {
        call("runtime.applyLink", Json{{"text", "https://example.test/other"}});
        FAIL() << "not a link";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.code(), "bad_request");
    }

    fake.setAccessKey("fresh-key-123");
    Json status = call("runtime.applyLink", Json{{"text", fake.origin() + "/connect#k=fresh-key-123&n=studio"}});
    EXPECT_EQ(status["answers"], true);
    EXPECT_EQ(status["appName"], "studio");
    EXPECT_EQ(status["hasKey"], true);
    EXPECT_EQ(status["maskedKey"], "fres\u2026-123");
    EXPECT_EQ(status["link"]["maskedKey"], "fres\u2026-123");
    EXPECT_FALSE(status.dump().find("fresh-key-123") != std::string::npos);
    EXPECT_EQ(registry.getApiKey("kestrivel"), "fresh-key-123");
    GenerateOptions options;
    options.modelId = "kestrivel/auto";
    EXPECT_EQ(run(service.generate("hi", options)).content, "Fake runtime answer: the local runtime wrote this.");
    EXPECT_EQ(fake.chatRequests().back().header("kestrivel-app"), "studio");
}

} // namespace
} // namespace zornes::runtime
