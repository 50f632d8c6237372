/*
 * Pins the written JSON form of the run types by comparing dumped text, so key order and the
 * difference between an absent key and a null one both count. Plans, artifacts and blackboards are
 * decoded and encoded again, and must come back as the same text. Telemetry is only encoded, first
 * untouched and then with fields set. The remaining checks cover which tasks count as mergers and
 * which keys are reserved.
 */
#include "core/engine/run_types.hpp"

#include <gtest/gtest.h>

namespace zornes::engine {
namespace {

// The metadata keys stand out of alphabetical order (zeta before alpha, b before a) and the task
// carries an extra futureField, so sorting keys or dropping unknown ones changes the dump.
const char* PLAN_TEXT = R"({"run_id":"r1","tasks":[{"task_id":"task-variant-001","title":"T","description":"D",
"output":{"kind":"markdown","schema_id":"s","max_tokens":900},"inputs":{"from_user_prompt":false,"from_blackboard":["a","b"]},
"execution":{"agent_role":"Critic","priority":4,"allow_markovian":true,"allow_tools":false},
"stop_condition":{"done_when":"artifact_valid"},"depends_on":["x"],"model_override":"m","temperature":0.7,
"steering_version":2,"futureField":{"k":1}}],"edges":[{"from":"x","to":"task-variant-001"}],
"agent_specs":[{"role":"Critic","provider":"google","model":"g","max_tokens_per_call":2048}],
"constraints":{"max_agents":5,"max_time_ms":60000},"metadata":{"zeta":1,"alpha":{"b":2,"a":1}}})";

TEST(RunTypes, PlanAndArtifactRoundTripKeepingOrderAndUnknownKeys)
{
    Json plan = Json::parse(PLAN_TEXT);
    Plan decoded = planFromJson(plan);
    EXPECT_EQ(toJson(decoded).dump(), plan.dump());
    // The task reads two blackboard entries, a and b, which is enough to make it a merger.
    EXPECT_TRUE(decoded.tasks[0]->isMerger());
    EXPECT_EQ(decoded.meta("zeta"), 1);
    // Asking for a key the metadata lacks gives null, not an exception.
    EXPECT_TRUE(decoded.meta("missing").is_null());

    Json artifact = Json::parse(R"({"id":"art-t-1","task_id":"t","kind":"json","content":"{}","schema_id":"s",
        "timestamp":1700000000000,"metadata":{"usage":{"inputTokens":3},"judge":{"rank":0}}})");
    EXPECT_EQ(toJson(artifactFromJson(artifact)).dump(), artifact.dump());
}

TEST(RunTypes, BlackboardKeepsInsertionOrderWhenAnEntryIsReplaced)
{
    Blackboard board;
    for (const char* key : {"zeta", "alpha", "mid"})
        board.set(key, Artifact{.id = std::string("art-") + key, .task_id = key});
    // Setting a key again must swap the artifact in place: alpha stays second, between zeta and
    // mid, instead of moving to the end.
    board.set("alpha", Artifact{.id = "art-alpha-2", .task_id = "alpha"});
    std::vector<std::string> keys;
    for (const auto& [key, artifact] : board)
        keys.push_back(key + "=" + artifact.id);
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta=art-zeta", "alpha=art-alpha-2", "mid=art-mid"}));
    EXPECT_EQ(toJson(blackboardFromJson(toJson(board))).dump(), toJson(board).dump());
}

TEST(RunTypes, MergerDetectionAndReservedKeys)
{
    struct Case {
        std::optional<std::vector<std::string>> inputs;
        bool merger;
    };
    // An absent list and a list of one are both plain tasks; two entries are where merging starts.
    for (const auto& c : std::vector<Case>{{std::nullopt, false}, {std::vector<std::string>{"a"}, false},
             {std::vector<std::string>{"a", "b"}, true}}) {
        TaskSpec task;
        task.inputs.from_blackboard = c.inputs;
        EXPECT_EQ(task.isMerger(), c.merger);
    }
    for (const char* key : {"__merge__", "__synthesis__", "__baseline__", "forage:pool", "forage:alloc:t1"})
        EXPECT_TRUE(reserved::isReservedKey(key)) << key;
    EXPECT_FALSE(reserved::isReservedKey("task-variant-001"));
}

TEST(RunTypes, TelemetryWritesOnlyWhatWasSet)
{
    RunTelemetry telemetry;
    EXPECT_EQ(toJson(telemetry).dump(), R"({"dynamic_agents_spawned":0,"dynamic_spawns":[],"generations":[]})");
    telemetry.generations.push_back({1, 0.5});
    // Setting the rate to an empty value still counts as setting it, so the key is written as
    // null. In the first dump, where it was never touched, the key is absent.
    telemetry.verified_output_rate = std::optional<double>();
    telemetry.time_budget = TimeBudgetTelemetry{60000, true};
    EXPECT_EQ(toJson(telemetry).dump(),
        R"({"dynamic_agents_spawned":0,"dynamic_spawns":[],"generations":[{"generation":1,"score":0.5}],)"
        R"("verified_output_rate":null,"time_budget":{"capMs":60000,"hit":true}})");
}

} // namespace
} // namespace zornes::engine
