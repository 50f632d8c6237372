// The agent bridge's methods against the real core services and the loopback
// fake provider: every parameter check answers its text, runs started through
// "run.start" are read back, steered and cancelled, and models are routed.
#include "bridge_method_harness.hpp"
#include "../runs/task_answers.hpp"

#include "fakes/fake_provider.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <atomic>
#include <thread>

namespace zornes::bridge {
namespace {

using namespace std::chrono_literals;
using testing::BridgeMethodHarness;

// One call that has to be refused, with the exact code and message text its reply must carry.
struct Refusal {
    std::string method;
    Json params;
    std::string code;
    std::string message;
};

// Sends the calls in order against one harness. The checks do not stop at the first mismatch, and
// each names the method and params, so one run shows every wrong text in a table.
void expectRefusals(BridgeMethodHarness& bridge, const std::vector<Refusal>& cases)
{
    for (const Refusal& refusal : cases) {
        Json reply = bridge.dispatch(refusal.method, refusal.params);
        // The default is true, so a reply with no "ok" key fails the check instead of passing as a
        // refusal.
        EXPECT_EQ(reply.value("ok", true), false) << refusal.method << " " << refusal.params.dump();
        // A reply without an error object yields an empty one, so code and message read as "" and
        // fail the comparison rather than throw.
        const Json error = reply.value("error", Json::object());
        EXPECT_EQ(error.value("code", ""), refusal.code) << refusal.method << " " << refusal.params.dump();
        EXPECT_EQ(error.value("message", ""), refusal.message) << refusal.method << " " << refusal.params.dump();
    }
}

/// Polls `run.get` until the run's status is one of the final ones (a bounded wait).
std::string waitForFinalStatus(BridgeMethodHarness& bridge, const std::string& runId)
{
    // 1200 rounds with 50 ms pauses give about a minute, plus the time the calls take.
    for (int i = 0; i < 1200; ++i) {
        Json reply = bridge.dispatch("run.get", Json{{"runId", runId}});
        // A refused call has no "result", so the status reads as "" and the polling goes on.
        std::string status = reply.value("result", Json::object()).value("status", "");
        if (status == "complete" || status == "error" || status == "cancelled")
            return status;
        std::this_thread::sleep_for(50ms);
    }
    // Not a real status, so a caller comparing with the one it expects fails and prints this text.
    return "timed out";
}

// No run, artifact, schedule or mission exists in this harness, so the table also fixes the order
// of checks: a bad `maxChars` with the unknown run "nope" answers "bad_request", not "not_found",
// because params are checked before anything is looked up. Pause, resume and steer only ask
// whether the run is executing, so an unknown id is "rejected" there.
TEST(AgentBridgeMethods, EveryParameterCheckAnswersItsText)
{
    fakes::FakeProvider fake;
    BridgeMethodHarness bridge(fake, "bridge-checks");
    // A 1 MiB id, which must come back whole in the "not found" message rather than cut or refused
    // for its length.
    const std::string longId(1 << 20, 'x');
    // Limits are tested one step outside each end: 0 and 501 for a range of 1 to 500, 0.005 and
    // 10001 for 0.01 to 10000. 1e300 fits no integer type but still has to answer the upper-bound
    // text. Numbers given as strings are refused, not converted. The long `missionName` comes with
    // a budget so that its length is what gets refused, while "Q3" has none and meets the
    // missing-budget check.
    expectRefusals(bridge, {
        {"run.list", {{"limit", 0}}, "bad_request", "`limit` must be \xE2\x89\xA5 1"},
        {"run.list", {{"limit", 501}}, "bad_request", "`limit` must be \xE2\x89\xA4 500"},
        {"run.list", {{"limit", -5}}, "bad_request", "`limit` must be \xE2\x89\xA5 1"},
        {"run.list", {{"limit", 1e300}}, "bad_request", "`limit` must be \xE2\x89\xA4 500"},
        {"run.list", {{"limit", 2.5}}, "bad_request", "`limit` must be an integer"},
        {"run.list", {{"limit", "20"}}, "bad_request", "`limit` must be a number"},
        {"run.list", {{"status", "done"}}, "bad_request",
         "`status` must be one of: planning, executing, complete, error, cancelled"},
        {"run.list", {{"mode", "poem"}}, "bad_request", "`mode` must be one of: create, research, writer"},
        {"run.list", {{"query", 7}}, "bad_request", "`query` must be a string"},
        {"run.get", Json::object(), "bad_request", "`runId` is required"},
        {"run.get", {{"runId", 5}}, "bad_request", "`runId` must be a string"},
        {"run.get", {{"runId", "nope"}}, "not_found", "Run `nope` not found"},
        {"run.get", {{"runId", longId}}, "not_found", "Run `" + longId + "` not found"},
        {"run.report", {{"runId", "nope"}}, "not_found", "Run `nope` not found"},
        {"run.artifacts", {{"runId", "nope"}}, "not_found", "Run `nope` not found"},
        {"run.artifacts", {{"runId", "nope"}, {"maxChars", 99}}, "bad_request", "`maxChars` must be \xE2\x89\xA5 100"},
        {"run.artifacts", {{"runId", "nope"}, {"maxChars", 2000001}}, "bad_request",
         "`maxChars` must be \xE2\x89\xA4 2000000"},
        {"run.artifacts", {{"runId", "nope"}, {"limit", 1001}}, "bad_request", "`limit` must be \xE2\x89\xA4 1000"},
        {"run.artifacts", {{"runId", "nope"}, {"includeContent", "yes"}}, "bad_request",
         "`includeContent` must be a boolean"},
        {"artifact.get", Json::object(), "bad_request", "`artifactId` is required"},
        {"artifact.get", {{"artifactId", "a1"}, {"offset", -1}}, "bad_request", "`offset` must be \xE2\x89\xA5 0"},
        {"artifact.get", {{"artifactId", "a1"}, {"maxChars", 5000001}}, "bad_request",
         "`maxChars` must be \xE2\x89\xA4 5000000"},
        {"artifact.get", {{"artifactId", "a1"}}, "not_found", "Artifact `a1` not found"},
        {"run.pause", {{"runId", "r1"}}, "rejected", "Can't pause run `r1`: it isn't executing."},
        {"run.resume", {{"runId", "r1"}}, "rejected", "Can't resume run `r1`: it isn't executing."},
        {"run.steer", {{"runId", "r1"}, {"directive", "shorter"}}, "rejected", "Can't steer run `r1`: it isn't executing."},
        {"run.steer", {{"runId", "r1"}}, "bad_request", "`directive` is required"},
        {"run.steer", {{"runId", "r1"}, {"directive", std::string(2001, 'd')}}, "bad_request",
         "`directive` exceeds 2000 characters"},
        {"models.set", Json::object(), "bad_request", "`modelId` is required"},
        {"models.set", {{"modelId", "inherit:worker"}}, "bad_request", "`inherit:worker` is only valid for role MERGER."},
        {"models.set", {{"modelId", "inherit:worker"}, {"role", "CODE_GEN"}}, "bad_request",
         "`inherit:worker` is only valid for role MERGER."},
        {"models.set", {{"modelId", "x"}, {"role", "WORKER"}}, "bad_request",
         "`role` must be one of: CODE_GEN, ARCHITECT, RESEARCH, MISSION, MERGER, all"},
        {"models.set", {{"modelId", "no-such-model"}}, "not_found",
         "Unknown model `no-such-model`. Call models.list with all=true for ids."},
        {"models.list", {{"all", 1}}, "bad_request", "`all` must be a boolean"},
        {"run.start", Json::object(), "bad_request", "`prompt` is required"},
        {"run.start", {{"prompt", std::string(200001, 'p')}}, "bad_request", "`prompt` exceeds 200000 characters"},
        {"run.start", {{"prompt", "hi"}, {"mode", "poem"}}, "bad_request", "`mode` must be one of: create, research, writer"},
        {"run.start", {{"prompt", "hi"}, {"variants", 0}}, "bad_request", "`variants` must be \xE2\x89\xA5 1"},
        {"run.start", {{"prompt", "hi"}, {"variants", 301}}, "bad_request", "`variants` must be \xE2\x89\xA4 300"},
        {"run.start", {{"prompt", "hi"}, {"focus", "no"}}, "bad_request", "`focus` must be a boolean"},
        {"run.start", {{"prompt", "hi"}, {"budgetUsd", 0.005}}, "bad_request", "`budgetUsd` must be \xE2\x89\xA5 0.01"},
        {"run.start", {{"prompt", "hi"}, {"budgetUsd", 10001}}, "bad_request", "`budgetUsd` must be \xE2\x89\xA4 10000"},
        {"run.start", {{"prompt", "hi"}, {"missionName", std::string(121, 'm')}, {"budgetUsd", 1}}, "bad_request",
         "`missionName` exceeds 120 characters"},
        {"run.start", {{"prompt", "hi"}, {"missionName", "Q3"}}, "bad_request",
         "`missionName` needs `budgetUsd` (a mission is a budget-capped run)."},
        {"run.cancel", Json::object(), "rejected", "No run is in flight."},
        {"run.cancel", {{"runId", 3}}, "bad_request", "`runId` must be a string"},
        {"run.continue", Json::object(), "bad_request", "`runId` is required"},
        {"run.continue", {{"runId", "nope"}}, "not_found", "Run `nope` not found"},
        {"schedule.create", Json::object(), "bad_request", "`runId` is required"},
        {"schedule.create", {{"runId", "nope"}}, "not_found", "Run `nope` not found"},
        {"schedule.create", {{"runId", "nope"}, {"name", std::string(81, 'n')}}, "bad_request",
         "`name` exceeds 80 characters"},
        {"schedule.create", {{"runId", "nope"}, {"timezone", 3}}, "bad_request", "`timezone` must be a string"},
        {"schedule.create", {{"runId", "nope"}, {"strategy", "fastest"}}, "bad_request",
         "`strategy` must be one of: original, current_routing, auto"},
        {"schedule.create", {{"runId", "nope"}, {"conflictPolicy", "wait"}}, "bad_request",
         "`conflictPolicy` must be one of: skip_if_running, queue, replace"},
        {"schedule.pause", Json::object(), "bad_request", "`scheduleId` is required"},
        {"schedule.pause", {{"scheduleId", "s1"}}, "not_found", "Schedule `s1` not found"},
        {"schedule.resume", {{"scheduleId", "s1"}}, "not_found", "Schedule `s1` not found"},
        {"schedule.delete", {{"scheduleId", "s1"}}, "not_found", "Schedule `s1` not found"},
        {"schedule.run_now", {{"scheduleId", "s1"}}, "not_found", "Schedule `s1` not found"},
        {"schedule.run_now", {{"scheduleId", 7}}, "bad_request", "`scheduleId` must be a string"},
        {"mission.list", {{"limit", 0}}, "bad_request", "`limit` must be \xE2\x89\xA5 1"},
        {"mission.list", {{"limit", 201}}, "bad_request", "`limit` must be \xE2\x89\xA4 200"},
        {"mission.list", {{"limit", 1.5}}, "bad_request", "`limit` must be an integer"},
        {"mission.get", Json::object(), "bad_request", "`missionId` is required"},
        {"mission.get", {{"missionId", "m1"}}, "not_found", "Mission `m1` not found"},
        {"mission.cancel", Json::object(), "rejected", "No mission is running."},
    });
}

TEST(AgentBridgeMethods, AnUnknownMethodListsTheRegisteredOnesSortedAndAppInfoNamesThemToo)
{
    fakes::FakeProvider fake;
    BridgeMethodHarness bridge(fake, "bridge-unknown");
    // Alphabetical, because both the refusal text and "app.info" are expected to give the names in
    // that order. A newly registered method has to be added here at its sorted place.
    const std::vector<std::string> names = {
        "app.info",        "artifact.get",    "mission.cancel", "mission.get",     "mission.list",  "models.list",
        "models.set",      "run.artifacts",   "run.cancel",     "run.continue",    "run.get",       "run.list",
        "run.pause",       "run.report",      "run.resume",     "run.start",       "run.steer",     "schedule.create",
        "schedule.delete", "schedule.list",   "schedule.pause", "schedule.resume", "schedule.run_now"};
    // Joins the names as the message does, "app.info, artifact.get, ...", with no separator before
    // the first.
    std::string known;
    for (const auto& name : names)
        known += (known.empty() ? "" : ", ") + name;
    Json reply = bridge.dispatch("run.explode");
    EXPECT_EQ(reply, (Json{{"ok", false},
                           {"error", {{"code", "unknown_method"}, {"message", "Unknown method `run.explode`. Known: " + known}}}}));
    Json info = bridge.result("app.info");
    EXPECT_EQ(info.at("methods"), Json(names));
    EXPECT_EQ(info.at("app"), "kestrivel-zornes-taveo");
    EXPECT_EQ(info.at("appVersion"), "0.1.15");
    EXPECT_EQ(info.at("protocol"), 1);
    // Nothing has been started, so this is the idle form: empty lists are arrays and a missing
    // mission is null, not an absent key.
    EXPECT_EQ(info.at("busy"), false);
    EXPECT_EQ(info.at("activeRunIds"), Json::array());
    EXPECT_EQ(info.at("activeMissionId"), nullptr);
    // The same bound that refuses 301 variants in "run.start".
    EXPECT_EQ(info.at("variantMax"), 300);
    EXPECT_EQ(info.at("modes"), (Json{"create", "research", "writer"}));
    // Only that some model is usable with the harness's setup; the number follows the model
    // catalogue and is not fixed here.
    EXPECT_GT(info.at("usableModels").get<int>(), 0);
    EXPECT_TRUE(info.at("workerModel").is_object());
}

TEST(AgentBridgeMethods, ARunStartedThroughTheBridgeIsFollowedToItsEndAndReadBack)
{
    fakes::FakeProvider fake;
    BridgeMethodHarness bridge(fake, "bridge-run");
    const std::string prompt = "Write two slogans for a bike shop";
    // Two variants keep the run short and give the artifact checks below a known minimum.
    Json started = bridge.result("run.start", Json{{"prompt", prompt}, {"variants", 2}, {"focus", false}});
    const std::string runId = started.at("runId");
    // "run.start" answers while the run is still being planned, so a caller has to poll for the
    // end. The whole object is compared, which also rules out extra keys such as "mission".
    EXPECT_EQ(started, (Json{{"runId", runId},
                             {"status", "planning"},
                             {"mode", "create"},
                             {"next", "Poll run.get until status is complete, error, or cancelled \xE2\x80\x94 then "
                                      "read run.report / run.artifacts."}}));
    // Fatal on failure, since everything after it reads a completed run.
    ASSERT_EQ(waitForFinalStatus(bridge, runId), "complete");

    Json run = bridge.result("run.get", Json{{"runId", runId}});
    EXPECT_EQ(run.at("prompt"), prompt);
    EXPECT_EQ(run.at("live"), false);
    EXPECT_EQ(run.at("mode"), "create");
    EXPECT_FALSE(run.at("tasks").empty());
    EXPECT_EQ(run.at("progress").at("done"), run.at("progress").at("total"));
    // One artifact per requested variant at the least; a run may add others, such as a merged
    // result.
    EXPECT_GE(run.at("artifactCount").get<int>(), 2);
    ASSERT_FALSE(run.at("topArtifacts").empty());
    EXPECT_EQ(run.at("topArtifacts")[0].at("rank"), 1);
    EXPECT_EQ(run.at("steering"), Json::array());
    EXPECT_TRUE(run.at("telemetry").is_object());

    // This harness has held just one run, so the totals below are exact: 1 when a filter matches
    // and 0 when it does not.
    Json all = bridge.result("run.list");
    EXPECT_EQ(all.at("total"), 1);
    EXPECT_EQ(all.at("runs")[0].at("id"), runId);
    EXPECT_EQ(all.at("runs")[0].at("status"), "complete");
    // The prompt says "bike shop" in lower case, so the search has to ignore case.
    EXPECT_EQ(bridge.result("run.list", Json{{"query", "BIKE SHOP"}}).at("total"), 1);
    EXPECT_EQ(bridge.result("run.list", Json{{"query", "zebra"}}).at("total"), 0);
    EXPECT_EQ(bridge.result("run.list", Json{{"status", "error"}}).at("total"), 0);
    EXPECT_EQ(bridge.result("run.list", Json{{"mode", "create"}, {"limit", 1}}).at("runs").size(), 1u);

    Json report = bridge.result("run.report", Json{{"runId", runId}});
    EXPECT_EQ(report.at("status"), "complete");
    const std::string markdown = report.at("markdown");
    EXPECT_NE(markdown.find("- **Prompt:** " + prompt), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("- **Status:** complete"), std::string::npos) << markdown;

    // 100 is the smallest `maxChars` accepted, which makes it the likeliest to cut the text.
    Json artifacts = bridge.result("run.artifacts", Json{{"runId", runId}, {"includeContent", true}, {"maxChars", 100}});
    EXPECT_EQ(artifacts.at("total"), run.at("artifactCount"));
    ASSERT_FALSE(artifacts.at("artifacts").empty());
    const Json first = artifacts.at("artifacts")[0];
    EXPECT_EQ(first.at("rank"), 1);
    EXPECT_LE(first.at("content").get<std::string>().size(), 100u);
    // Holds for either length: with 250 characters the flag must be true, with 60 it must be
    // false.
    EXPECT_EQ(first.at("truncated"), first.at("chars").get<int>() > 100);
    // Content is left out unless it is asked for, and the key is then absent rather than empty.
    EXPECT_FALSE(bridge.result("run.artifacts", Json{{"runId", runId}}).at("artifacts")[0].contains("content"));

    const std::string artifactId = first.at("id");
    const int chars = first.at("chars");
    // The same first 100 characters that "run.artifacts" gave, now read through the
    // single-artifact method, so the two have to cut alike.
    Json window = bridge.result("artifact.get", Json{{"artifactId", artifactId}, {"maxChars", 100}});
    EXPECT_EQ(window.at("runId"), runId);
    // Rank is a place within a run's list, where it starts at 1. Read on its own the artifact
    // reports 0, even though it is the one the list put first.
    EXPECT_EQ(window.at("rank"), 0);
    EXPECT_EQ(window.at("totalChars"), chars);
    EXPECT_EQ(window.at("content"), first.at("content"));
    EXPECT_EQ(window.at("truncated"), chars > 100);
    // Starting past the end is no error. With 40 characters an offset of 50 gives an empty text,
    // and nothing is left to cut, so it is not truncated.
    Json beyond = bridge.result("artifact.get", Json{{"artifactId", artifactId}, {"offset", chars + 10}});
    EXPECT_EQ(beyond.at("content"), "");
    EXPECT_EQ(beyond.at("truncated"), false);
    // Offsets past what an int64 holds are held to it, never wrapped negative.
    for (double huge : {9223372036854775808.0, 1e300}) {
        // The first value is 2^63, one more than an int64 can hold. Converting such a double to
        // int64 directly is undefined in C++, so it has to be clamped before the conversion; both
        // values come back as 9223372036854775807.
        Json far = bridge.result("artifact.get", Json{{"artifactId", artifactId}, {"offset", huge}});
        EXPECT_EQ(far.at("offset"), std::numeric_limits<int64_t>::max());
        EXPECT_EQ(far.at("content"), "");
        EXPECT_EQ(far.at("truncated"), false);
    }

    // Once the run is complete it can no longer be paused, continued or cancelled, and each method
    // says so in its own words.
    expectRefusals(bridge, {
        {"run.pause", {{"runId", runId}}, "rejected", "Can't pause run `" + runId + "`: it isn't executing."},
        {"run.continue", {{"runId", runId}}, "rejected", "This run already completed."},
        {"run.cancel", Json::object(), "rejected", "No run is in flight."},
    });

    // Progress was told while it moved, and the end once, with the stored status.
    std::vector<Json> events = bridge.progressEvents();
    int progress = 0, finished = 0;
    for (const Json& event : events) {
        if (event.at("data").at("runId") != runId)
            continue;
        // Adds the comparison's result as 0 or 1.
        progress += event.at("event") == "run.progress";
        if (event.at("event") == "run.finished") {
            ++finished;
            EXPECT_EQ(event.at("data").at("status"), "complete");
            EXPECT_EQ(event.at("data").at("done"), event.at("data").at("total"));
        }
    }
    // How many progress events arrive depends on timing, so only a minimum is checked; the end
    // must be told exactly once.
    EXPECT_GE(progress, 1);
    EXPECT_EQ(finished, 1);
}

/// The "run.finished" events told of the run, once one is told (a bounded wait).
std::vector<Json> finishedEvents(BridgeMethodHarness& bridge, const std::string& runId)
{
    std::vector<Json> finished;
    // The stored status and the event are seen through separate paths, so a final status does not
    // prove that the event is already in the list. The pass that finds a match is the last one, so
    // no event is added twice by a later pass. After about a minute the result is empty, and the
    // callers' size check fails.
    for (int i = 0; i < 1200 && finished.empty(); ++i) {
        for (const Json& event : bridge.progressEvents())
            if (event.at("event") == "run.finished" && event.at("data").at("runId") == runId)
                finished.push_back(event.at("data"));
        if (finished.empty())
            std::this_thread::sleep_for(50ms);
    }
    return finished;
}

// Runs the same prompt against a provider that answers and one that refuses, and compares three
// views of the end: the polled status, the "run.finished" event and the stored record.
TEST(AgentBridgeMethods, RunFinishedCarriesTheStatusTheRunRecordEndsWith)
{
    struct Case {
        const char* status;
        /// What the provider answers; the fake's echo when unset.
        std::function<fakes::ScriptedResponse(const fakes::RecordedRequest&)> responder;
    };
    // A null responder makes an empty std::function, which the test below reads as "leave the fake
    // as it is".
    const std::vector<Case> cases{
        {"complete", nullptr},
        {"error", [](const fakes::RecordedRequest&) {
             // Every call gets this refusal, so no task can succeed and the run has to end as an
             // error.
             return fakes::ScriptedResponse::json(400, Json{{"error", {{"message", "model refused the request"}}}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Provider and harness are made anew for each case, so events and stored runs of one
        // cannot count in the other.
        fakes::FakeProvider fake;
        // Set before the harness is built, so no call can slip through to the default echo.
        if (c.responder)
            fake.setResponder(c.responder);
        BridgeMethodHarness bridge(fake, std::string("bridge-finished-") + c.status);
        const std::string runId =
            bridge.result("run.start", Json{{"prompt", "Write two slogans for a bike shop"}, {"variants", 2}}).at("runId");
        ASSERT_EQ(waitForFinalStatus(bridge, runId), c.status);
        const std::vector<Json> finished = finishedEvents(bridge, runId);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].at("status"), c.status) << finished[0].dump();
        EXPECT_EQ(bridge.core().stored(runId).at("run").at("status"), c.status);
    }
}

// Holds a run in the middle of its work and walks through what can be done to it: steer, pause,
// steer again, resume, a refused second start, and cancel. The order matters, since the replies
// depend on the directives and the pause left by the steps before.
TEST(AgentBridgeMethods, ARunInFlightIsSteeredPausedRefusedASecondStartAndCancelled)
{
    fakes::FakeProvider fake;
    // The angle planner answers at once; every task's call hangs until the run is cancelled.
    fake.setResponder(runs::testing::plannerAtOnceThenSlowEcho(30s));
    BridgeMethodHarness bridge(fake, "bridge-steer");
    const std::string runId = bridge.result("run.start", Json{{"prompt", "Write two slogans for a bike shop"},
                                                              {"variants", 2}})
                                  .at("runId");
    // Steering and pausing are refused unless the run is executing, and "run.start" returns before
    // that. The first progress event for this run shows that planning is over.
    bridge.core().waitFor([&](const runs::testing::CoreEvent& event) {
        return event.name == "runs.progress" && event.data.value("runId", "") == runId;
    });

    Json steered = bridge.result("run.steer", Json{{"runId", runId}, {"directive", "Keep each under six words"}});
    EXPECT_EQ(steered, (Json{{"runId", runId},
                             {"directives", {"Keep each under six words"}},
                             {"paused", false},
                             {"note", "Applies to every task claimed from now on; in-flight tasks finish untouched."}}));
    EXPECT_EQ(bridge.result("run.pause", Json{{"runId", runId}}),
              (Json{{"runId", runId}, {"paused", true}, {"note", "Running tasks finish; no new tasks start until resumed."}}));
    // Directives add up in the order given, so the reply lists both. The note differs from the
    // first one because the run is paused now.
    Json queued = bridge.result("run.steer", Json{{"runId", runId}, {"directive", "Mention hills"}});
    EXPECT_EQ(queued.at("directives"), (Json{"Keep each under six words", "Mention hills"}));
    EXPECT_EQ(queued.at("note"), "Queued \xE2\x80\x94 applies when the run is resumed.");
    Json live = bridge.result("run.get", Json{{"runId", runId}});
    // A paused run keeps the status "executing"; the pause shows only in its own flag.
    EXPECT_EQ(live.at("status"), "executing");
    EXPECT_EQ(live.at("live"), true);
    EXPECT_EQ(live.at("paused"), true);
    EXPECT_EQ(live.at("steering"), (Json{"Keep each under six words", "Mention hills"}));
    EXPECT_EQ(bridge.result("run.resume", Json{{"runId", runId}}), (Json{{"runId", runId}, {"paused", false}}));

    Json info = bridge.result("app.info");
    EXPECT_EQ(info.at("busy"), true);
    EXPECT_EQ(info.at("activeRunIds"), Json{runId});
    // The refusal carries the ids in flight as data as well, so a caller can go on to poll or
    // cancel without reading the text.
    Json busy = bridge.dispatch("run.start", Json{{"prompt", "Another prompt"}});
    EXPECT_EQ(busy, (Json{{"ok", false},
                          {"error",
                           {{"code", "busy"},
                            {"message", "A run is already in flight \xE2\x80\x94 wait for it (run.get) or cancel it "
                                        "(run.cancel) first."},
                            {"data", {{"activeRunIds", {runId}}}}}}}));
    // Continuing the very run that is in flight is "busy" too. A cancel that names another run is
    // rejected and touches nothing, which the real cancel below relies on.
    expectRefusals(bridge, {
        {"run.continue", {{"runId", runId}}, "busy", "A run is already in flight \xE2\x80\x94 wait for it or cancel it first."},
        {"run.cancel", {{"runId", "other"}}, "rejected", "Run `other` isn't in flight (in flight: " + runId + ")."},
    });

    // Without a `runId` the run in flight is meant. The reply comes before the run has ended, so
    // the status is polled for afterwards.
    EXPECT_EQ(bridge.result("run.cancel"),
              (Json{{"cancelled", runId},
                    {"note", "Status flips to cancelled once in-flight calls unwind; completed artifacts are kept."}}));
    EXPECT_EQ(waitForFinalStatus(bridge, runId), "cancelled");
    EXPECT_EQ(bridge.result("run.list", Json{{"status", "cancelled"}}).at("total"), 1);
    // A cancelled run also tells its end once, with "cancelled" rather than "complete" or "error".
    const std::vector<Json> finished = finishedEvents(bridge, runId);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].at("status"), "cancelled");
}

// Covers the stretch before a run has a plan. A cancel here ends it as "error" with the text "Run
// cancelled.", whereas a run cancelled while executing ends as "cancelled".
TEST(AgentBridgeMethods, ARunStillPlannedAnswersItsPlanningSummaryAndACancelEndsItAsAnError)
{
    fakes::FakeProvider fake;
    // The planner's call hangs, so the run keeps its planning entry until it is cancelled.
    fake.setResponder([](const fakes::RecordedRequest& request) { return runs::testing::slowEcho(request, 30s); });
    BridgeMethodHarness bridge(fake, "bridge-planning");
    const std::string prompt = "Write two slogans for a bike shop";
    const std::string runId = bridge.result("run.start", Json{{"prompt", prompt}, {"mode", "create"}}).at("runId");

    Json planned = bridge.result("run.get", Json{{"runId", runId}});
    EXPECT_EQ(planned.at("status"), "planning");
    EXPECT_EQ(planned.at("live"), true);
    // Until planning gives the run a name, it goes by the first eight characters of its id.
    EXPECT_EQ(planned.at("name"), "Zorne " + runId.substr(0, 8));
    EXPECT_EQ(planned.at("prompt"), prompt);
    // An empty array, not null or absent, so a caller can loop over it at any stage.
    EXPECT_EQ(planned.at("tasks"), Json::array());
    EXPECT_EQ(planned.at("artifactCount"), 0);
    EXPECT_EQ(bridge.result("app.info").at("planningRunIds"), Json{runId});
    // A run in planning is already known here: it answers with no artifacts instead of
    // "not_found".
    EXPECT_EQ(bridge.result("run.artifacts", Json{{"runId", runId}}).at("total"), 0);

    EXPECT_EQ(bridge.result("run.cancel", Json{{"runId", runId}}).at("cancelled"), runId);
    std::string status;
    Json ended;
    // Polls by itself because the checks after it need the whole reply, while waitForFinalStatus
    // returns only the status. About a minute at most.
    for (int i = 0; i < 1200 && status != "error"; ++i) {
        ended = bridge.result("run.get", Json{{"runId", runId}});
        status = ended.value("status", "");
        if (status != "error")
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(status, "error");
    EXPECT_EQ(ended.at("live"), false);
    EXPECT_EQ(ended.at("error"), "Run cancelled.");
    // The planning entry has to be gone in the end, or the run would keep counting as being
    // planned.
    EXPECT_EQ(bridge.result("app.info").at("planningRunIds"), Json::array());
}

// While one task of a stopped run is being retried, both ways to continue that run have to refuse.
// The retry is held open with a gate on the provider's answer, the refusals are checked, then the
// gate is opened and the run continued for real.
TEST(AgentBridgeMethods, ARunWhoseTaskIsBeingRetriedIsContinuedNeitherFromThePageNorThroughTheBridgeUntilTheRetryEnds)
{
    // Declared before the provider it is installed in, so it is destroyed after it.
    runs::testing::TaskAnswers answers(8);
    fakes::FakeProvider fake;
    BridgeMethodHarness bridge(fake, "bridge-continue-retry");
    runs::testing::LifecycleHarness& core = bridge.core();
    const std::string runId = runs::testing::finishedTwoVariantRun(core, "Write two mottos for a bakery");
    ASSERT_FALSE(runId.empty());
    // The first task will be retried; the second is reset below so that a later continue has
    // something to do.
    const Json tasks = core.stored(runId).at("run").at("plan").at("tasks");
    const std::string retried = tasks[0].at("task_id");
    const std::string title = tasks[0].at("title");
    // Left with work to do, as a run stopped midway is.
    ASSERT_TRUE(core.call("runs.resetTask", Json{{"runId", runId}, {"taskId", tasks[1].at("task_id")}}).has_value());
    // Storage is edited on the core. The run had completed, and a completed run cannot be
    // continued, so its stored status is changed to "cancelled". That makes the retry the only
    // thing left that can refuse.
    core.onCore([&](CoreServices& services) {
        auto& storage = coreStorage(services);
        // The first star opens the result, the second the record inside it.
        Json stored = **storage.getRun(Json(runId));
        stored["status"] = "cancelled";
        ASSERT_TRUE(storage.saveRun(stored).has_value());
    });
    answers.install(fake);
    // Holds back the answer to the call for this task until open() is called with the same title.
    answers.gate(title);
    // The earlier run has already sent requests, perhaps with this title, so only those after this
    // count may be taken for the retry's.
    const std::size_t seen = fake.requestCount();
    // Starts out as an error that the thread overwrites, so a retry that never came back could not
    // pass for a success.
    Result<Json> retry = makeError("unset", "");
    std::thread retrying([&] { retry = core.call("runs.retryTask", Json{{"runId", runId}, {"taskId", retried}}); });
    // A non-fatal check on purpose: an early return here would destroy a thread that has not been
    // joined, which ends the whole process. The checks up to the join keep to the same rule.
    EXPECT_TRUE(runs::testing::awaitTaskRequest(fake, seen, title));

    const std::string wait = "Wait for the task retry to finish before continuing.";
    auto fromPage = core.call("runs.continue", Json{{"runId", runId}});
    EXPECT_TRUE(fromPage.has_error());
    // The error may be read only if there is one, and a fatal check is ruled out while the thread
    // runs.
    if (fromPage.has_error()) {
        EXPECT_EQ(fromPage.error().message, wait);
    }
    expectRefusals(bridge, {{"run.continue", {{"runId", runId}}, "busy", wait}});
    // A single task's retry does not count as a run in flight, so "busy" is false although
    // continuing is refused as busy.
    EXPECT_EQ(bridge.result("app.info").at("busy"), false);
    EXPECT_EQ(core.stored(runId).at("run").at("status"), "cancelled");

    // The gate has to open before the join; the other way round, the retry would wait for its
    // answer and the join for the retry.
    answers.open(title);
    retrying.join();
    ASSERT_TRUE(retry.has_value()) << retry.error().message;
    // Continued once the retry ended, the run keeps the retry's work.
    EXPECT_EQ(bridge.result("run.continue", Json{{"runId", runId}}).at("status"), "executing");
    EXPECT_EQ(waitForFinalStatus(bridge, runId), "complete");
    const Json after = core.stored(runId);
    std::vector<std::string> ofRetried;
    for (const Json& artifact : after.at("artifacts"))
        if (artifact.at("metadata").value("taskId", "") == retried)
            ofRetried.push_back(artifact.at("id"));
    // Exactly one artifact belongs to the retried task, and it is the one the retry returned.
    // Neither the artifact it replaced nor a second one made by the continue may be there.
    EXPECT_EQ(ofRetried, std::vector<std::string>{retry->at("artifact").at("id").get<std::string>()});
}

TEST(AgentBridgeMethods, ModelsAreListedAndRoutedWithTheirRefusals)
{
    fakes::FakeProvider fake;
    BridgeMethodHarness bridge(fake, "bridge-models");
    Json listed = bridge.result("models.list");
    std::vector<std::string> roles;
    // The roles are compared in the order they come in, which is not alphabetical, so the reply
    // has to keep the order they were added in.
    for (const auto& [role, entry] : listed.at("routing").items())
        roles.push_back(role);
    EXPECT_EQ(roles, (std::vector<std::string>{"CODE_GEN", "ARCHITECT", "RESEARCH", "MISSION", "MERGER"}));
    EXPECT_EQ(listed.at("roles").at("CODE_GEN"), "workers \xE2\x80\x94 every variant/task");
    ASSERT_FALSE(listed.at("models").empty());
    // By default only usable models are listed; the refusal text earlier sends callers to all=true
    // for the others.
    for (const Json& model : listed.at("models"))
        EXPECT_EQ(model.at("usable"), true);

    Json all = bridge.result("models.list", Json{{"all", true}});
    EXPECT_GT(all.at("models").size(), listed.at("models").size());
    // Takes the first model of each kind from the full list, so the test does not depend on
    // particular model names.
    std::string unusable, unusableProvider, usable;
    for (const Json& model : all.at("models")) {
        if (!model.at("usable").get<bool>() && unusable.empty()) {
            unusable = model.at("id");
            unusableProvider = model.at("provider");
        }
        if (model.at("usable").get<bool>() && usable.empty())
            usable = model.at("id");
    }
    ASSERT_FALSE(unusable.empty());
    // A known model without a key is "rejected", unlike an unknown id, which is "not_found". The
    // text names the provider whose key is needed.
    expectRefusals(bridge, {{"models.set", {{"modelId", unusable}}, "rejected",
                             "`" + unusable + "` isn't usable \xE2\x80\x94 add a " + unusableProvider +
                                 " API key in the app (Settings \xE2\x86\x92 API keys) first."}});

    Json set = bridge.result("models.set", Json{{"modelId", usable}, {"role", "ARCHITECT"}});
    EXPECT_EQ(set.at("updated"), Json{"ARCHITECT"});
    EXPECT_EQ(set.at("routing").at("ARCHITECT").at("id"), usable);
    // The one role that may inherit from the worker; without a role, or with CODE_GEN, the same
    // value is refused.
    Json inherit = bridge.result("models.set", Json{{"modelId", "inherit:worker"}, {"role", "MERGER"}});
    EXPECT_EQ(inherit.at("updated"), Json{"MERGER"});
    EXPECT_EQ(bridge.result("models.list").at("routing").at("MERGER").at("inheritsWorker"), true);
    // No role given means all of them, so this also overwrites what was just set for ARCHITECT and
    // MERGER.
    Json mixed = bridge.result("models.set", Json{{"modelId", "mix:fast"}});
    EXPECT_EQ(mixed.at("updated"), (Json{"CODE_GEN", "ARCHITECT", "RESEARCH", "MISSION", "MERGER"}));
    Json routing = bridge.result("models.list").at("routing");
    for (const auto& [role, entry] : routing.items()) {
        EXPECT_EQ(entry.at("stored"), "mix:fast") << role;
        EXPECT_EQ(entry.at("policy"), "mix:fast") << role;
    }
    // The core announces the change with an event of its own. Any such event so far counts,
    // whichever of the three calls caused it.
    bool told = false;
    for (const auto& event : bridge.core().events())
        told = told || event.name == "quelt:model-routing-changed";
    EXPECT_TRUE(told);
}

/// Answers at once, except that every call about a prompt with "HANG" in it waits 30 s per piece.
void hangOnMarkedPrompts(fakes::FakeProvider& fake)
{
    fake.setResponder([](const fakes::RecordedRequest& request) {
        // The whole request body is searched, so the planner's call hangs as well as the tasks'
        // calls, and a marked run stays in planning.
        return runs::testing::slowEcho(request, request.body.find("HANG") != std::string::npos ? 30s : 0ms);
    });
}

/// Polls "app.info" until no run is in flight (a bounded wait).
bool waitUntilIdle(BridgeMethodHarness& bridge)
{
    for (int i = 0; i < 1200; ++i) {
        // A missing "busy" is read as busy, so an odd reply makes the wait go on instead of ending
        // it early.
        if (bridge.result("app.info").value("busy", true) == false)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Reads the schedule afresh from the list, so the checks see what is kept and not the reply to the
// last change. An unknown id gives a null value, on which the callers' at() throws.
Json scheduleNamed(BridgeMethodHarness& bridge, const std::string& id)
{
    // Held in a variable because the loop walks a part of it; looping over a part of a temporary
    // would leave the loop with freed data.
    const Json listed = bridge.result("schedule.list");
    for (const Json& schedule : listed.at("schedules"))
        if (schedule.at("id") == id)
            return schedule;
    return Json();
}

// A schedule is made from an earlier run, so the test first completes one. It then checks the
// refusals, creates two schedules, pauses and resumes one, fires it by hand and deletes it. Counts
// and list positions build on the steps before, so their order has to stay.
TEST(AgentBridgeMethods, SchedulesAreCheckedCreatedListedPausedFiredAndDeleted)
{
    fakes::FakeProvider fake;
    hangOnMarkedPrompts(fake);
    BridgeMethodHarness bridge(fake, "bridge-schedules");
    // Longer than 80 characters, so the default schedule name has to be cut.
    const std::string prompt = "Write two slogans for a bike shop that sells folding bikes, cargo bikes and repairs, "
                               "open late on Fridays";
    const std::string sourceRun = bridge.result("run.start", Json{{"prompt", prompt}}).at("runId");
    ASSERT_EQ(waitForFinalStatus(bridge, sourceRun), "complete");

    // Wraps a recurrence in otherwise valid params, so that the recurrence alone can cause the
    // refusal.
    auto withRecurrence = [&](Json recurrence) { return Json{{"runId", sourceRun}, {"recurrence", std::move(recurrence)}}; };
    const std::string timeText = "recurrence.time_of_day (\"HH:mm\") is required for daily/weekly/monthly";
    const std::string daysText = "recurrence.days_of_week (0=Sun..6=Sat) is required for weekly";
    const std::string intervalText = "recurrence.interval_ms must be \xE2\x89\xA5 300000 (5 minutes)";
    // Times must match "HH:mm" in full: "9:00" lacks a digit and "18:30h" has one character too
    // many. An empty list of days is refused like a missing one. The shortest interval is 5 x 60 x
    // 1000 = 300000 ms, so 299999 fails, and a number in a string fails with the same text.
    expectRefusals(bridge, {
        {"schedule.create", {{"runId", sourceRun}}, "bad_request", "`recurrence` object is required"},
        {"schedule.create", withRecurrence("daily"), "bad_request", "`recurrence` object is required"},
        {"schedule.create", withRecurrence({{"kind", "hourly"}}), "bad_request",
         "recurrence.kind must be one of: once, daily, weekly, monthly, interval"},
        {"schedule.create", withRecurrence({{"time_of_day", "09:00"}}), "bad_request",
         "recurrence.kind must be one of: once, daily, weekly, monthly, interval"},
        {"schedule.create", withRecurrence({{"kind", "daily"}}), "bad_request", timeText},
        {"schedule.create", withRecurrence({{"kind", "monthly"}, {"time_of_day", "9:00"}}), "bad_request", timeText},
        {"schedule.create", withRecurrence({{"kind", "weekly"}, {"time_of_day", "18:30h"}, {"days_of_week", {1}}}),
         "bad_request", timeText},
        {"schedule.create", withRecurrence({{"kind", "weekly"}, {"time_of_day", "18:30"}, {"days_of_week", Json::array()}}),
         "bad_request", daysText},
        {"schedule.create", withRecurrence({{"kind", "weekly"}, {"time_of_day", "18:30"}}), "bad_request", daysText},
        {"schedule.create", withRecurrence({{"kind", "interval"}, {"interval_ms", 299'999}}), "bad_request", intervalText},
        {"schedule.create", withRecurrence({{"kind", "interval"}, {"interval_ms", "600000"}}), "bad_request", intervalText},
    });
    // None of the refused calls may have left a schedule behind.
    EXPECT_EQ(bridge.result("schedule.list"), (Json{{"schedules", Json::array()}}));

    Json weekly = bridge.result("schedule.create",
                                Json{{"runId", sourceRun},
                                     {"recurrence", {{"kind", "weekly"}, {"time_of_day", "18:30"}, {"days_of_week", {0, 6}},
                                                     {"start_at", "soon"}}},
                                     {"timezone", "UTC"},
                                     {"conflictPolicy", "queue"}});
    const std::string weeklyId = weekly.at("id");
    // rfind with position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(weeklyId.rfind("sch_", 0), 0u) << weeklyId;
    // No name was given, so the first 80 characters of the prompt serve as one, which is also the
    // longest name a caller may pass.
    EXPECT_EQ(weekly.at("name"), prompt.substr(0, 80));
    EXPECT_EQ(weekly.at("prompt"), prompt);
    EXPECT_EQ(weekly.at("status"), "enabled");
    EXPECT_EQ(weekly.at("enabled"), true);
    EXPECT_EQ(weekly.at("sourceRunId"), sourceRun);
    EXPECT_EQ(weekly.at("timezone"), "UTC");
    // "soon" was sent as `start_at`. It is not refused; a number takes its place.
    EXPECT_TRUE(weekly.at("recurrence").at("start_at").is_number());
    EXPECT_TRUE(weekly.at("nextRunAt").is_number());
    // The keys are there from the start with null values, so a caller can tell "not fired yet"
    // from a missing field.
    for (const char* key : {"lastRunAt", "lastRunId", "lastStatus"})
        EXPECT_EQ(weekly.at(key), nullptr) << key;
    EXPECT_EQ(weekly.at("runCount"), 0);
    // Reads the core's own record, where the defaults show: no strategy was passed, yet
    // "current_routing" is stored, while the given conflict policy is kept.
    Json stored = bridge.core().call("schedules.list").value().at("schedules").at(0);
    EXPECT_EQ(stored.at("replay").at("strategy"), "current_routing");
    EXPECT_EQ(stored.at("replay").at("conflict_policy"), "queue");
    EXPECT_EQ(stored.at("replay").at("notify"), true);
    EXPECT_EQ(stored.at("replay").at("catchup_policy"), "skip");

    // A five-minute cadence fires before the weekly one, so it lists first.
    Json often = bridge.result("schedule.create", Json{{"runId", sourceRun},
                                                       {"name", "Every five minutes"},
                                                       {"recurrence", {{"kind", "interval"}, {"interval_ms", 300'000}}},
                                                       {"strategy", "auto"}});
    // Exactly 300000 ms was accepted, the lowest value allowed.
    const std::string oftenId = often.at("id");
    EXPECT_EQ(often.at("name"), "Every five minutes");
    Json listed = bridge.result("schedule.list").at("schedules");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].at("id"), oftenId);
    EXPECT_EQ(listed[1].at("id"), weeklyId);

    Json paused = bridge.result("schedule.pause", Json{{"scheduleId", weeklyId}});
    EXPECT_EQ(paused.at("status"), "paused");
    EXPECT_EQ(paused.at("enabled"), false);
    EXPECT_EQ(scheduleNamed(bridge, weeklyId).at("status"), "paused");
    Json resumed = bridge.result("schedule.resume", Json{{"scheduleId", weeklyId}});
    EXPECT_EQ(resumed.at("status"), "enabled");
    EXPECT_EQ(resumed.at("enabled"), true);
    // A resumed schedule needs a next time again, or it would be enabled and never fire.
    EXPECT_TRUE(resumed.at("nextRunAt").is_number());

    // While a run is in flight the schedule does not fire.
    const std::string blocking = bridge.result("run.start", Json{{"prompt", "HANG on this one"}}).at("runId");
    // Refused although this schedule's conflict policy is "queue": a fire by hand does not wait
    // its turn.
    expectRefusals(bridge, {{"schedule.run_now", {{"scheduleId", weeklyId}}, "busy",
                             "A run is already in flight \xE2\x80\x94 the schedule did not fire."}});
    EXPECT_EQ(bridge.result("run.cancel", Json{{"runId", blocking}}).at("cancelled"), blocking);
    // The cancel answers before the run has ended, and until then the next "schedule.run_now"
    // would be refused as busy.
    ASSERT_TRUE(waitUntilIdle(bridge));

    Json fired = bridge.result("schedule.run_now", Json{{"scheduleId", weeklyId}});
    // Read with a default, so a reply lacking the id fails the comparison on the next line instead
    // of throwing here.
    const std::string firedRun = fired.value("runId", "");
    EXPECT_EQ(fired, (Json{{"scheduleId", weeklyId}, {"runId", firedRun}}));
    ASSERT_EQ(waitForFinalStatus(bridge, firedRun), "complete");
    Json run = bridge.result("run.get", Json{{"runId", firedRun}});
    EXPECT_EQ(run.at("prompt"), prompt);
    // The run carries the id of the schedule that fired it, and the list shows the same link.
    EXPECT_EQ(run.at("scheduleId"), weeklyId);
    EXPECT_EQ(bridge.result("run.list", Json{{"limit", 1}}).at("runs").at(0).at("scheduleId"), weeklyId);
    Json after = scheduleNamed(bridge, weeklyId);
    // The refused attempt does not count, only the one that started a run.
    EXPECT_EQ(after.at("runCount"), 1);
    EXPECT_EQ(after.at("lastRunId"), firedRun);
    EXPECT_EQ(after.at("lastStatus"), "complete");
    EXPECT_TRUE(after.at("lastRunAt").is_number());

    EXPECT_EQ(bridge.result("schedule.delete", Json{{"scheduleId", weeklyId}}), (Json{{"deleted", weeklyId}}));
    listed = bridge.result("schedule.list").at("schedules");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("id"), oftenId);
    // The deleted id is now treated like one that never existed.
    expectRefusals(bridge, {{"schedule.pause", {{"scheduleId", weeklyId}}, "not_found",
                             "Schedule `" + weeklyId + "` not found"}});
}

// Giving `budgetUsd` turns a run into a mission. The first run never gets past planning and shows
// that no mission exists yet at that point; the second gets a plan and is then stopped while its
// tasks hang.
TEST(AgentBridgeMethods, AMissionStartedWithABudgetIsReadWhileItRunsAndCancelled)
{
    fakes::FakeProvider fake;
    hangOnMarkedPrompts(fake);
    BridgeMethodHarness bridge(fake, "bridge-mission");
    const std::string prompt = "HANG: write forty short taglines for an all-night bakery by the harbour";
    Json started = bridge.result("run.start", Json{{"prompt", prompt}, {"budgetUsd", 2.5}});
    const std::string runId = started.at("runId");
    // The reply has a "mission" part here, which a start without a budget does not have.
    EXPECT_EQ(started, (Json{{"runId", runId},
                             {"status", "planning"},
                             {"mode", "create"},
                             {"mission", {{"budgetUsd", 2.5}}},
                             {"next", "Poll run.get until status is complete, error, or cancelled \xE2\x80\x94 then "
                                      "read run.report / run.artifacts."}}));

    // The planner hangs, so no mission runs yet; cancelling the planned run lets the next start plan at once.
    expectRefusals(bridge, {{"mission.cancel", Json::object(), "rejected", "No mission is running."}});
    EXPECT_EQ(bridge.result("app.info").at("activeMissionId"), nullptr);
    bridge.result("run.cancel");
    ASSERT_TRUE(waitUntilIdle(bridge));

    // This time the planner answers and every task's call hangs: the mission runs until it is stopped.
    fake.setResponder(runs::testing::plannerAtOnceThenSlowEcho(30s));
    const std::string missionPrompt = "Write forty short taglines for an all-night bakery by the harbour";
    const std::string missionRun = bridge.result("run.start", Json{{"prompt", missionPrompt}, {"budgetUsd", 2.5},
                                                                   {"variants", 2}})
                                       .at("runId");
    // The mission's id is not in the reply to "run.start"; the first event about the mission
    // brings its record.
    Json record = bridge.core()
                      .waitFor([](const runs::testing::CoreEvent& event) { return event.name == "missions.updated"; })
                      .data;
    const std::string missionId = record.at("id");
    EXPECT_EQ(bridge.result("app.info").at("activeMissionId"), missionId);
    Json listed = bridge.result("mission.list");
    EXPECT_EQ(listed.at("activeMissionId"), missionId);
    ASSERT_EQ(listed.at("missions").size(), 1u);
    Json brief = listed.at("missions").at(0);
    EXPECT_EQ(brief.at("id"), missionId);
    // No `missionName` was given, so the name is made from the first 40 characters of the prompt.
    EXPECT_EQ(brief.at("name"), "Agent mission: " + missionPrompt.substr(0, 40));
    EXPECT_EQ(brief.at("status"), "running");
    // Absent while the mission runs, and not null; it appears once the mission has ended.
    EXPECT_FALSE(brief.contains("stopReason"));
    EXPECT_EQ(brief.at("budgetUsd"), 2.5);
    EXPECT_EQ(brief.at("runIds"), Json{missionRun});
    // The list gives short entries. Champions and the generation log are only in "mission.get",
    // checked next.
    EXPECT_FALSE(brief.contains("champions"));

    Json full = bridge.result("mission.get", Json{{"missionId", missionId}});
    EXPECT_EQ(full.at("status"), "running");
    EXPECT_TRUE(full.at("spentUsd").is_number());
    EXPECT_EQ(full.at("spend").at("budgetUsd"), 2.5);
    EXPECT_TRUE(full.at("champions").is_array());
    EXPECT_TRUE(full.at("generationLog").is_array());

    // Takes no id, since it stops the one mission that is running. The reply comes before the
    // mission has closed, hence the wait after it.
    EXPECT_EQ(bridge.result("mission.cancel"), (Json{{"missionId", missionId},
                                                     {"cancelled", true},
                                                     {"note", "The mission finalizes from its last streamed state."}}));
    ASSERT_TRUE(waitUntilIdle(bridge));
    Json ended = bridge.result("mission.get", Json{{"missionId", missionId}});
    // A cancelled mission ends as "stopped", not with the "cancelled" that a plain run gets.
    EXPECT_EQ(ended.at("status"), "stopped");
    EXPECT_EQ(ended.at("stopReason"), "stopped");
    // The count has to match the log, even for a mission cut off midway.
    EXPECT_EQ(ended.at("generations"), ended.at("generationLog").size());
    EXPECT_EQ(bridge.result("mission.list").at("activeMissionId"), nullptr);
    EXPECT_EQ(bridge.result("app.info").at("activeMissionId"), nullptr);
    expectRefusals(bridge, {{"mission.cancel", Json::object(), "rejected", "No mission is running."}});
}

} // namespace
} // namespace zornes::bridge
