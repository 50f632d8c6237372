// Spawn decisions: which reviewers a running plan grows for failures,
// conflicts and failed verification, within the run's headroom.

#include "core/evolution/zorne_spawn_decision_engine.hpp"
#include "core/foundation/memory_key_value_store.hpp"

#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

namespace zornes::evolution {
namespace {

using engine::Plan;
using engine::SpawnContext;
using engine::VerifierIssue;

// Tasks are numbered from 0, so a plan of 2 holds task-0 and task-1. maxAgents is set apart from
// the number of tasks, which lets a case place the plan just below or at its ceiling.
Plan planOf(int64_t tasks, int64_t maxAgents)
{
    Plan plan;
    plan.run_id = "run-1";
    for (int64_t i = 0; i < tasks; ++i) {
        auto task = std::make_shared<engine::TaskSpec>();
        task->task_id = "task-" + std::to_string(i);
        task->title = task->task_id;
        task->execution.agent_role = "Researcher";
        plan.tasks.push_back(task);
    }
    plan.constraints.max_agents = maxAgents;
    return plan;
}

// The engine's callback holds a pointer to this object, so don't copy or move it: a copy would
// keep reading the settings of the first. Store, settings and engine are declared in the order in
// which they refer to each other.
struct Decider {
    MemoryKeyValueStore kv;
    engine::ZorneSettingsStore settings{kv};
    ZorneSpawnDecisionEngine engine{OffspringDeps{[this] { return settings.snapshot(); }, {}}};

    std::vector<Json> decide(const SpawnContext& context)
    {
        return fakes::runAsync([&](auto) { return engine.evaluate(context); });
    }
};

/// A context over the plan, counting its tasks, with the given spawn options and nothing used yet.
SpawnContext contextOver(const Plan& plan, engine::RunSpawnOptions options)
{
    SpawnContext context;
    // The context keeps the plan's address, so the caller has to pass a named plan that outlives
    // the decision, not a temporary.
    context.plan = &plan;
    context.spawnOptions = options;
    context.taskCount = static_cast<int64_t>(plan.tasks.size());
    return context;
}

const VerifierIssue CRITICAL_SECURITY_GAP{"security_gap", "critical", "x", std::vector<std::string>{"security_review"}};

std::vector<std::string> roles(const std::vector<Json>& requests)
{
    std::vector<std::string> out;
    for (const auto& r : requests)
        out.push_back(r["role"].get<std::string>());
    return out;
}

TEST(SpawnDecisions, RequestsFollowTheIssuesInOrderWithinTheLimits)
{
    const VerifierIssue securityGap{"security_gap", "critical", "Invented citation.", std::vector<std::string>{"security_review"}};
    // Neither edge_case_review nor schema_violation maps to a reviewer, so this issue and its
    // critical twin differ in severity alone.
    const VerifierIssue highMixed{"fitness_failure", "high", "Weak.", std::vector<std::string>{"edge_case_review", "schema_violation"}};
    const VerifierIssue criticalMixed{"fitness_failure", "critical", "Broken.",
        std::vector<std::string>{"edge_case_review", "schema_violation"}};
    const VerifierIssue uxHigh{"fitness_failure", "high", "Awkward.", std::vector<std::string>{"ux_review", "security_review"}};
    // ux_review does map to a reviewer, so the empty result for this issue comes from its low
    // severity.
    const VerifierIssue lowUx{"unverifiable", "low", "Skipped.", std::vector<std::string>{"ux_review"}};
    struct Case {
        const char* name;
        int64_t tasks;
        int64_t maxAgents;
        std::optional<int64_t> allowance;
        int64_t used;
        std::vector<VerifierIssue> issues;
        std::string merged;
        std::vector<std::string> expected;
    };
    // With max_agents 15 the ceiling lies at 19 tasks: 19 leave no room, 18 leave one place. The
    // allowance is a second limit: 5 with 4 used leaves one, so the hawk comes and the prosecutor,
    // next in line, is cut; 0 counts as 3, and with 2 used one is left again. The prosecutor comes
    // from no follow-up: it needs a critical issue together with merged text. Two equal issues are
    // not folded into one request.
    const std::vector<Case> cases = {
        {"critical security gap: one hawk, then the prosecutor", 3, 3, 5, 0, {securityGap}, "merged", {"Security Hawk", "Edge Case Prosecutor"}},
        {"two security follow-ups give two hawks", 3, 3, 5, 0, {securityGap, securityGap}, "",
            {"Security Hawk", "Security Hawk"}},
        {"high issue with unmapped follow-ups", 3, 3, 5, 0, {highMixed}, "merged", {}},
        {"critical issue with unmapped follow-ups", 3, 3, 5, 0, {criticalMixed}, "merged", {"Edge Case Prosecutor"}},
        {"critical without merged content", 3, 3, 5, 0, {criticalMixed}, "", {}},
        {"follow-ups in order", 3, 3, 5, 0, {uxHigh}, "", {"UX Auditor", "Security Hawk"}},
        {"low issues are left alone", 3, 3, 5, 0, {lowUx}, "merged", {}},
        {"task ceiling reached", 19, 15, 5, 0, {securityGap}, "merged", {}},
        {"one place under the allowance", 18, 15, 5, 4, {securityGap}, "merged", {"Security Hawk"}},
        {"an allowance of 0 means 3", 3, 3, 0, 2, {securityGap}, "merged", {"Security Hawk"}},
        {"no allowance given means 3", 3, 3, std::nullopt, 3, {securityGap}, "merged", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decider d;
        Plan plan = planOf(c.tasks, c.maxAgents);
        SpawnContext context;
        context.plan = &plan;
        context.spawnOptions = {true, c.allowance};
        context.taskCount = c.tasks;
        context.spawnCount = c.used;
        context.verifierIssues = c.issues;
        context.mergedContent = c.merged;
        EXPECT_EQ(roles(d.decide(context)), c.expected);
    }
}

TEST(SpawnDecisions, NothingIsRequestedWhenDynamicSpawnIsOff)
{
    Decider d;
    Plan plan = planOf(3, 3);
    SpawnContext context = contextOver(plan, {false, 5});
    context.verifierIssues = {CRITICAL_SECURITY_GAP};
    context.mergedContent = "merged";
    // The issue, the merged text and this report would each play a part in requests if spawning
    // were on, so the empty answer comes from the switch.
    context.mergeConflictReport = engine::ConflictReport{"Detected 1 semantic contradiction(s)", {"art-a", "art-b"}};
    EXPECT_TRUE(d.decide(context).empty());
    // The earlier triggers are removed so that the finished generation with its passing task is
    // the one reason left to spawn; breeding obeys the same switch.
    context.verifierIssues.clear();
    context.mergeConflictReport.reset();
    context.generationComplete = true;
    context.fitnessByTask = {{"task-0", Json{{"status", "pass"}, {"kind", "markdown"}, {"evaluator", "structuralFitness"}}}};
    EXPECT_TRUE(d.decide(context).empty());
}

TEST(SpawnDecisions, AConflictReportAloneAsksForOneResolverOfTheContradictingArtifacts)
{
    Decider d;
    Plan plan = planOf(2, 2);
    SpawnContext context = contextOver(plan, {true, 5});
    context.mergeConflictReport = engine::ConflictReport{"Detected 1 semantic contradiction(s) across variants: …", {"art-a", "art-b"}};
    auto requests = d.decide(context);
    ASSERT_EQ(requests.size(), 1u);
    // The comparison is on the dumped text, so key order counts as well as the values. Both
    // artifact ids appear twice, as inputs to read and as dependencies to wait for.
    EXPECT_EQ(requests[0].dump(),
        R"({"reason":"conflicting_artifacts","role":"Conflict Resolver","title":"Conflict Resolution",)"
        R"("description":"Detected 1 semantic contradiction(s) across variants: …","output":{"kind":"markdown","schema_id":"standard.merge.v1"},)"
        R"("inputs":{"from_blackboard":["art-a","art-b"]},"depends_on":["art-a","art-b"],"priority":1,)"
        R"("allow_markovian":true,"allow_tools":false,"include_in_merge":true})");
    // A report without text still gets its resolver, under a stock description.
    context.mergeConflictReport->description.clear();
    EXPECT_EQ(d.decide(context).at(0)["description"], "Resolving contradictory outputs");
}

TEST(SpawnDecisions, ReviewersOfTheMergedDocumentReadItWithoutDependingOnATask)
{
    Decider d;
    Plan plan = planOf(2, 2);
    SpawnContext context = contextOver(plan, {true, 5});
    context.verifierIssues = {CRITICAL_SECURITY_GAP};
    context.mergedContent = "merged";
    auto requests = d.decide(context);
    ASSERT_EQ(requests.size(), 2u);
    // The document is read from the blackboard under __merge__, but that key is no task of this
    // plan, so it must not turn up in depends_on the way the conflicting artifacts do.
    EXPECT_EQ(requests[0].dump(),
        R"({"reason":"missing_expertise_security","role":"Security Hawk","title":"Security Review",)"
        R"("description":"Formal security review of the proposed solution","output":{"kind":"findings","schema_id":"schema.json.findings.v1"},)"
        R"("inputs":{"from_blackboard":["__merge__"]},"depends_on":[],"priority":3,"allow_markovian":true,"allow_tools":true,)"
        R"("include_in_merge":false})");
    EXPECT_EQ(requests[1]["title"], "Edge Case Analysis");
    EXPECT_EQ(requests[1]["priority"], 2);
}

TEST(SpawnDecisions, ATaskFailedTwiceWithValidationErrorsGetsASchemaStabilizer)
{
    Decider d;
    Plan plan = planOf(2, 2);
    // The failed task gets its own output kind and schema, so the stabilizer's copy of them can be
    // recognised below.
    plan.tasks[1]->output.kind = "json";
    plan.tasks[1]->output.schema_id = "schema.json.findings.v1";
    SpawnContext context;
    context.plan = &plan;
    context.spawnOptions = {true, 5};
    context.taskCount = 2;
    context.failedTaskId = "task-1";
    context.taskStates = {{"task-1", engine::TaskState{engine::TaskStatus::Failed, 2, "Researcher", "bad"}}};
    EXPECT_TRUE(d.decide(context).empty()); // no validation errors
    context.validationErrors = {"findings must be an array"};
    auto requests = d.decide(context);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["description"], "Fixing schema violations for task task-1");
    EXPECT_EQ(requests[0]["output"].dump(), R"({"kind":"json","schema_id":"schema.json.findings.v1"})");
    EXPECT_EQ(requests[0]["inputs"]["from_blackboard"], Json::array({"task-1"}));
    // The errors remain, but one attempt is not enough: two attempts and validation errors have to
    // come together before a stabilizer is added.
    context.taskStates[0].second.attempts = 1;
    EXPECT_TRUE(d.decide(context).empty());
}

} // namespace
} // namespace zornes::evolution
