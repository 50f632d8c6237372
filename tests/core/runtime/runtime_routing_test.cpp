// Routing of tasks and calls onto the runtime's classes, the step-down ladder,
// the pre-flight snapshot and the route record.
#include "core/runtime/runtime_routing.hpp"

#include <gtest/gtest.h>

namespace zornes::runtime {
namespace {

using gateway::builtInKestrivelModeRows;
using gateway::KestrivelModeRow;

KestrivelTaskShape shape(std::string role, std::string kind, int64_t fanIn = 0)
{
    KestrivelTaskShape s;
    s.role = std::move(role);
    s.outputKind = std::move(kind);
    s.fanIn = fanIn;
    return s;
}

struct TaskCase {
    std::string name;
    std::string modelId;
    KestrivelTaskShape task;
    std::string routed;
    std::vector<std::string> reasons;
    bool changed;
};

TEST(RouteKestrivelTask, PicksTheClassTheDeliverableNeeds)
{
    KestrivelTaskShape tools = shape("Builder", "markdown");
    tools.allowTools = true;
    KestrivelTaskShape attached = shape("Writer", "markdown");
    attached.attachments = std::make_shared<const Json>(Json::array({Json{{"kind", "image"}, {"url", "data:image/png;base64,AA=="}}}));
    KestrivelTaskShape pinned = shape("Writer", "html");
    pinned.userPinned = true;
    const TaskCase cases[] = {
        {"html on auto", "kestrivel/auto", shape("Coder", "html"), "kestrivel/code.auto",
         {"html deliverable \u2192 code"}, true},
        {"merger of code", "kestrivel/auto", shape("Merger", "code", 3), "kestrivel/code.deep",
         {"fan-in synthesis (3 upstreams) of code \u2192 code",
          "fan-in synthesis on auto \u2192 deep (best route, second opinion permitted)"},
         true},
        {"fact checker findings", "kestrivel/auto", shape("Fact Checker", "findings"), "kestrivel/judge.auto",
         {"Fact Checker grades against a rubric and emits findings \u2192 judge"}, true},
        {"researcher findings", "kestrivel/auto", shape("Researcher", "findings"), "kestrivel/text.auto",
         {"findings deliverable \u2192 text"}, true},
        {"tools on image", "kestrivel/image", tools, "kestrivel/auto",
         {"image cannot drive the tool loop \u2014 falling back to detect"}, true},
        {"attachment", "kestrivel/auto", attached, "kestrivel/auto",
         {"1 non-text input(s) attached \u2014 runtime detects the class from the request"}, false},
        {"json without class", "kestrivel/fast", shape("Planner", "json"), "kestrivel/text.fast",
         {"json deliverable with no pinned class \u2192 text"}, true},
        {"pinned class stays", "kestrivel/text.cheap", pinned, "kestrivel/text.cheap", {}, false},
        {"cluster is never routed", "kestrivel/cluster", shape("Coder", "code", 4), "kestrivel/cluster", {}, false},
        {"not a runtime id", "gpt-x", shape("Coder", "code"), "gpt-x", {}, false},
    };
    const auto rows = builtInKestrivelModeRows();
    for (const auto& c : cases) {
        auto d = routeKestrivelTask(c.modelId, c.task, rows);
        EXPECT_EQ(d.modelId, c.routed) << c.name;
        EXPECT_EQ(d.reasons, c.reasons) << c.name;
        EXPECT_EQ(d.changed, c.changed) << c.name;
        EXPECT_EQ(d.requestedId, c.modelId) << c.name;
    }
}

TEST(RouteKestrivelTask, KeepsTheModeWhenTheWantedClassIsNotRoutable)
{
    auto rows = builtInKestrivelModeRows();
    for (auto& row : rows)
        if (row.id == "kestrivel/code")
            row.availability = "unavailable";
    auto d = routeKestrivelTask("kestrivel/fast", shape("Coder", "code"), rows);
    EXPECT_EQ(d.modelId, "kestrivel/fast");
    EXPECT_EQ(d.reasons,
              std::vector<std::string>{"wanted code but the runtime reports it as not routable at .fast \u2014 kept detect"});
    EXPECT_FALSE(d.classInferred);

    EXPECT_FALSE(isKestrivelRouteRoutable("code", "fast", rows));
    // A cloud-only class is not routable on-device, and a row may narrow the dispositions.
    rows = builtInKestrivelModeRows();
    for (auto& row : rows) {
        if (row.id == "kestrivel/code")
            row.availability = "cloud";
        if (row.id == "kestrivel/judge")
            row.dispositions = {"auto"};
    }
    EXPECT_FALSE(isKestrivelRouteRoutable("code", "local", rows));
    EXPECT_TRUE(isKestrivelRouteRoutable("code", "deep", rows));
    EXPECT_FALSE(isKestrivelRouteRoutable("judge", "fusion", rows));
    EXPECT_FALSE(isKestrivelRouteRoutable("video", "fusion", rows));
    EXPECT_TRUE(isKestrivelRouteRoutable("music", "fast", rows));
}

TEST(RouteKestrivelCall, RoutesByTheCallsShape)
{
    const auto rows = builtInKestrivelModeRows();
    auto judge = routeKestrivelCall("kestrivel/auto", "judge", rows, true);
    EXPECT_EQ(judge.modelId, "kestrivel/judge.fusion");
    EXPECT_EQ(judge.reasons, (std::vector<std::string>{"judge call \u2192 judge",
                                                       "judge panel \u2192 fusion (diverse panel plus a judge)"}));
    EXPECT_EQ(routeKestrivelCall("kestrivel/auto", "judge", rows).modelId, "kestrivel/judge.auto");
    EXPECT_EQ(routeKestrivelCall("kestrivel/local", "judge", rows, true).modelId, "kestrivel/judge.local");
    EXPECT_EQ(routeKestrivelCall("kestrivel/deep", "planner", rows).modelId, "kestrivel/text.deep");
    EXPECT_EQ(routeKestrivelCall("kestrivel/deep", "embed", rows).modelId, "kestrivel/embed.deep");
    auto pinned = routeKestrivelCall("kestrivel/vision", "judge", rows);
    EXPECT_FALSE(pinned.changed);
    EXPECT_EQ(pinned.modelId, "kestrivel/vision.auto");
    // The embed class cannot fuse: the call keeps its class and says why.
    auto fused = routeKestrivelCall("kestrivel/fusion", "embed", rows);
    EXPECT_EQ(fused.modelId, "kestrivel/fusion");
    EXPECT_EQ(fused.reasons,
              std::vector<std::string>{"wanted embed for the embed call but the runtime reports it as not routable at .fusion"});
}

TEST(StepDownKestrivelRoute, ClimbsDownAtMostTwice)
{
    const auto rows = builtInKestrivelModeRows();
    auto first = routeKestrivelTask("kestrivel/fast", shape("Coder", "code"), rows);
    ASSERT_EQ(first.modelId, "kestrivel/code.fast");
    auto second = stepDownKestrivelRoute(first, "class_not_ready: refused kestrivel/code.fast");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->modelId, "kestrivel/code.auto");
    ASSERT_EQ(second->stepDowns.size(), 1u);
    EXPECT_EQ(second->stepDowns[0].note, "fast refused to wait for a load; auto will wait");
    auto third = stepDownKestrivelRoute(*second, "class_not_ready again");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->modelId, "kestrivel/auto");
    EXPECT_EQ(third->stepDowns[1].note,
              "no ready model of that class; letting the runtime detect the class instead of code");
    EXPECT_EQ(third->stepDowns[1].from, "kestrivel/code.auto");
    EXPECT_FALSE(stepDownKestrivelRoute(*third, "class_not_ready once more"));
}

struct LadderCase {
    std::string from;
    bool inferred;
    std::string error;
    std::optional<std::string> to;
    std::string note;
};

TEST(StepDownKestrivelRoute, FollowsTheLadderOfEachCode)
{
    const LadderCase cases[] = {
        {"kestrivel/code.deep", true, "admission_timed_out", "kestrivel/code.fast",
         "admission timed out; using ready models only"},
        {"kestrivel/code.fast", true, "class_no_capacity", "kestrivel/code.cheap",
         "no ready model either; taking the cheapest route that can"},
        {"kestrivel/code.cheap", false, "class_no_capacity", std::nullopt, ""},
        {"kestrivel/code.cheap", true, "class_no_capacity", "kestrivel/cheap",
         "class no capacity; letting the runtime detect the class instead of code"},
        {"kestrivel/code.local", true, "admission_timed_out", "kestrivel/local",
         "nothing of that class fits on the box; letting the runtime detect the class instead of code"},
        {"kestrivel/judge.fusion", true, "fusion_single_core", "kestrivel/judge.deep",
         "that class runs one core at a time, so no panel; deep instead"},
        {"kestrivel/judge.auto", true, "fusion_single_core", std::nullopt, ""},
        {"kestrivel/code.auto", true, "class_gated", "kestrivel/auto",
         "that modality is switched off in kestrivel (setup \u203a media); letting the runtime detect the class instead of code"},
        {"kestrivel/code.auto", true, "class_floor_blocked", "kestrivel/code.local",
         "routes for that class sit above the privacy floor; staying on-device"},
        {"kestrivel/code.local", true, "class_floor_blocked", "kestrivel/local",
         "no on-device route for that class; letting the runtime detect the class instead of code"},
        {"kestrivel/code.auto", true, "mode_not_permitted", "kestrivel/deep",
         "the app's Kestrivel mode set excludes the inferred mode; back to the routed mode"},
        {"kestrivel/code.auto", true, "plan_too_deep", std::nullopt, ""},
        {"kestrivel/code.auto", true, "some other failure", std::nullopt, ""},
        {"kestrivel/cluster", false, "class_not_ready", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        KestrivelRouteDecision d = defaultKestrivelDecision(c.from);
        d.requestedId = "kestrivel/deep";
        d.classInferred = c.inferred;
        auto next = stepDownKestrivelRoute(d, c.error);
        if (!c.to) {
            EXPECT_FALSE(next) << c.from << " " << c.error;
            continue;
        }
        ASSERT_TRUE(next) << c.from << " " << c.error;
        EXPECT_EQ(next->modelId, *c.to) << c.error;
        EXPECT_EQ(next->stepDowns.back().note, c.note) << c.error;
        EXPECT_EQ(next->stepDowns.back().code, c.error.substr(0, c.error.find(' ')));
    }
}

TEST(StepDownKestrivelRoute, ReadsTheLongestCodeInTheMessage)
{
    EXPECT_EQ(kestrivelErrorCodeIn("refused: cluster_class_unsupported here"), "cluster_class_unsupported");
    EXPECT_EQ(kestrivelErrorCodeIn("curator_window_too_small"), "curator_window_too_small");
    EXPECT_EQ(kestrivelErrorCodeIn("nothing known"), std::nullopt);
}

TEST(SnapshotKestrivelModes, SortsRowsByWhatTheRuntimeCanServe)
{
    auto rows = builtInKestrivelModeRows();
    rows[0].availability = "unavailable";
    rows[0].why = "no model loaded";
    for (auto& row : rows)
        if (row.id == "kestrivel/image")
            row.availability = "cloud";
    auto snapshot = snapshotKestrivelModes(rows, "http://127.0.0.1:8088/v1", 42);
    EXPECT_EQ(snapshot.routable.size(), 17u);
    ASSERT_EQ(snapshot.unavailable.size(), 1u);
    EXPECT_EQ(snapshot.unavailable[0], std::make_pair(std::string("kestrivel/auto"), std::string("no model loaded")));
    EXPECT_EQ(snapshot.cloudOnly, std::vector<std::string>{"kestrivel/image"});
    Json json = toJson(snapshot);
    EXPECT_EQ(json["at"], 42);
    EXPECT_EQ(json["unavailable"][0]["why"], "no model loaded");
}

TEST(BuildKestrivelRouteRecord, KeepsTheDecisionAndWhatTheAnswerTold)
{
    auto d = routeKestrivelTask("kestrivel/auto", shape("Coder", "code"), builtInKestrivelModeRows());
    Json meta = Json::parse(R"({"resolved_mode": "code.auto", "detected": {"from": "header"}, "refused": [1, 2],
        "plan": [{"role": "main", "class": "code", "lane": "l1", "model": "m", "rung": 0, "ms": 12, "extra": true}],
        "decision_id": "", "savings": 0.5, "from_cache": false})");
    Json record = buildKestrivelRouteRecord(d, meta, std::string("qwen-coder"));
    EXPECT_EQ(record["requested"], "kestrivel/auto");
    EXPECT_EQ(record["routed"], "kestrivel/code.auto");
    EXPECT_EQ(record["class"], "code");
    EXPECT_EQ(record["classInferred"], true);
    EXPECT_EQ(record["winningModel"], "qwen-coder");
    EXPECT_EQ(record["resolvedMode"], "code.auto");
    EXPECT_EQ(record["detectedFrom"], "header");
    EXPECT_EQ(record["refused"], 2);
    EXPECT_FALSE(record["plan"][0].contains("extra"));
    EXPECT_EQ(record["plan"][0]["ms"], 12);
    EXPECT_FALSE(record.contains("decisionId"));
    EXPECT_EQ(record["savings"], 0.5);
    EXPECT_EQ(record["fromCache"], false);
    EXPECT_FALSE(buildKestrivelRouteRecord(d, Json::object(), std::string("kestrivel/code.auto")).contains("winningModel"));
}

} // namespace
} // namespace zornes::runtime
