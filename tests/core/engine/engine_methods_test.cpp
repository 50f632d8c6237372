/*
 * Drives the engine through its named methods and published events instead of through the service
 * class. Each test scripts a gateway, wraps the fixture in HostedMethods, listens on the bus and
 * then calls methods with JSON parameters. The first test controls a run that would not finish by
 * itself, then tries calls that need no active run. The second replays the live events onto the
 * first view and must arrive at the final result. The fixture must outlive HostedMethods, whose
 * host keeps a callback that refers to it.
 */
#include "core/engine/engine_methods.hpp"

#include "engine_fixture.hpp"
#include "live_changes.hpp"

#include <gtest/gtest.h>

namespace zornes::engine::testing {
namespace {

namespace asio = boost::asio;

/// The engine's methods over a host of the fixture's parts, with fast run timings.
struct HostedMethods {
    // Installing happens in the body because it needs the host, the methods and the bus to be
    // constructed already. A test can pass a shorter liveFrame, down to zero.
    HostedMethods(EngineFixture& f, std::chrono::milliseconds liveFrame = LIVE_FRAME)
        : host(EngineDeps{f.gateway, f.directory, [&f] { return f.settings.snapshot(); }, f.control, f.clock.sources(),
                   RunTimings{std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                       std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(4)}},
              f.settings)
    {
        installEngineMethods(methods, events, host, liveFrame);
    }
    // Declared before the methods and the bus, so it outlives both during destruction.
    EngineHost host;
    core::MethodRegistry methods;
    core::EventBus events;
};

TEST(EngineMethods, StartSteerPauseCancelAndStreamTheRun)
{
    EngineFixture f([](const RecordedCall&, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
        // An hour's wait that ends early through the signal keeps the run active until runs.cancel
        // stops it.
        co_await modelDelay(std::chrono::hours(1), options.signal);
        co_return ScriptedGateway::reply("never", options);
    });
    HostedMethods hosted(f);
    EngineHost& host = hosted.host;
    core::MethodRegistry& methods = hosted.methods;
    core::EventBus& events = hosted.events;
    std::vector<std::string> seen;
    Json finished;
    events.subscribe("", [&](const std::string& name, const Json& data) {
        seen.push_back(name);
        if (name == "engine.finished")
            finished = data;
    });

    auto call = [&](const std::string& name, Json params) { return runToEnd(f.io, methods.call(name, std::move(params))); };
    Json plan = toJson(makePlan(variants(2)));
    // Expectations stay outside the coroutine (GCC 12 cannot copy string literals into its frame).
    std::vector<Result<Json>> answers;
    Json runParams{{"plan", plan}, {"prompt", "p"}};
    Json steerParams{{"runId", "run-1"}, {"text", "shorter"}};
    Json idParams{{"runId", "run-1"}};
    // The calls share one coroutine so that they reach the run while it is active. engine.run
    // answers once the run has started, not when it ends, which is why the second engine.run can
    // meet a busy engine. The lambda is a named local because the coroutine reads its captures
    // through the lambda object until it finishes.
    auto script = [&]() -> asio::awaitable<Result<Json>> {
        auto first = co_await methods.call("engine.run", runParams);
        answers.push_back(co_await methods.call("engine.run", runParams));
        answers.push_back(co_await methods.call("runs.steer", steerParams));
        answers.push_back(co_await methods.call("runs.pause", idParams));
        answers.push_back(co_await methods.call("runs.cancel", idParams));
        co_return first;
    };
    auto started = runToEnd(f.io, script());
    ASSERT_TRUE(started.has_value());
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].error().code, "busy");
    // Steering answers with the whole control state, and the first directive takes version 1.
    EXPECT_EQ(answers[1]->dump(), R"({"paused":false,"directives":[{"text":"shorter","version":1}],"version":1})");
    EXPECT_EQ((*answers[2])["paused"], true);
    EXPECT_EQ((*answers[3])["cancelled"], true);
    EXPECT_EQ((*started)["runId"], "run-1");
    // The cancelled run must still publish its finish, with its own run id, and leave the host
    // idle.
    ASSERT_FALSE(finished.is_null());
    EXPECT_EQ(finished["runId"], "run-1");
    EXPECT_FALSE(host.anyRunActive());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "engine.live"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "runControl.changed"), seen.end());

    // Cancelling a run that has already ended is answered with false, not with an error.
    EXPECT_EQ(call("runs.cancel", Json{{"runId", "run-1"}})->dump(), R"({"cancelled":false})");
    EXPECT_EQ(call("runs.steer", Json{{"runId", "run-1"}}).error().code, "bad_request");
    // Out-of-range settings are pulled to the limit instead of refused: 99 becomes 10.
    EXPECT_EQ((*call("settings.zorne.patch", Json{{"mergeGroupSize", 99}}))["mergeGroupSize"], 10);
    // A failed write must surface as an error code from the method. The levels call below still
    // works, as it only computes over the given plan.
    f.kv.failWrites(true);
    EXPECT_EQ(call("settings.zorne.reset", Json::object()).error().code, "storage_failed");
    // Tasks a and c depend on nothing and share the first level, while b waits for a and lands in
    // the second.
    auto levels = call("engine.levels", Json{{"plan", toJson(makePlan({{"a"}, {"b", {"a"}}, {"c"}}))}});
    EXPECT_EQ((*levels)["levels"].dump(), R"([["a","c"],["b"]])");
}

TEST(EngineMethods, LiveEventsCarryTheWholeViewOnceThenOnlyWhatChanged)
{
    // The variants end one after another, so the run goes through several views.
    EngineFixture f([](const RecordedCall& call, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
        const std::string title = titleOf(call);
        // The last character's code modulo 8 sets the delay: '1' is 49, which gives 1 and so 5 ms,
        // and '4' is 52, which gives 4 and so 20 ms. A call without a title waits 1 ms.
        co_await modelDelay(std::chrono::milliseconds(title.empty() ? 1 : 5 * (title.back() % 8)), options.signal);
        co_return ScriptedGateway::reply("Output of " + title + ".", options);
    });
    HostedMethods hosted(f, std::chrono::milliseconds(0));
    core::MethodRegistry& methods = hosted.methods;
    core::EventBus& events = hosted.events;
    std::vector<Json> live;
    Json finished;
    events.subscribe("", [&](const std::string& name, const Json& data) {
        if (name == "engine.live")
            live.push_back(data);
        if (name == "engine.finished")
            finished = data;
    });
    Json params{{"plan", toJson(makePlan(variants(4)))}, {"prompt", "p"}};
    ASSERT_TRUE(runToEnd(f.io, methods.call("engine.run", params)).has_value());
    ASSERT_FALSE(finished.is_null());
    // With a single event the loop below would check nothing.
    ASSERT_GE(live.size(), 2u);

    ASSERT_TRUE(live.front().contains("view"));
    // A copy that plays the part of a client: it starts from the whole view and is then updated
    // only from the changes.
    Json view = live.front().at("view");
    EXPECT_EQ(view.at("run_id"), "run-1");
    for (std::size_t i = 1; i < live.size(); ++i) {
        ASSERT_EQ(live[i].at("runId"), "run-1");
        ASSERT_TRUE(live[i].contains("changes")) << live[i].dump();
        const Json& changes = live[i].at("changes");
        // Nothing already told is told again: the plan comes when it changed (a merger task joined it).
        if (changes.contains("plan")) {
            EXPECT_NE(view.at("plan"), changes.at("plan")) << "event " << i;
        }
        for (const char* field : {"taskStates", "blackboard"}) {
            const Json told = changes.value(field, Json::object());
            // A key not seen before reads as null from the view, so its first value counts as a
            // change.
            for (const auto& [key, value] : told.items())
                EXPECT_NE(view.at(field).value(key, Json()), value) << "event " << i << " " << field << " " << key;
        }
        // Must come after the comparisons, otherwise each change would be compared with itself.
        view = applied(view, changes);
    }
    const Json& result = finished.at("result");
    EXPECT_EQ(view.at("taskStates"), result.at("taskStates"));
    EXPECT_EQ(view.at("blackboard"), result.at("blackboard"));
    // Partial text shown during streaming must be gone from the view once the run has ended.
    EXPECT_FALSE(view.contains("streamingArtifacts"));
}

} // namespace
} // namespace zornes::engine::testing
