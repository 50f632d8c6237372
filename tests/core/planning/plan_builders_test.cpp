/*
 * Checks how a run's plan is put together, from the single builders up to buildRunPlan, which
 * combines them. A fan-out plan holds independent variant tasks, a writer plan chains reviews, a
 * digest and an edit, and a graph written by a model is accepted only after checks, with the
 * fan-out plan as the fallback. The remaining tests cover the sources section, the run-wide
 * additions to a plan and its log lines. Model calls are replaced by lambdas, and coroutines are
 * run to the end on a local io_context before their futures are read.
 */
#include "core/planning/plan_builders.hpp"

#include "core/foundation/logger.hpp"
#include "core/planning/run_additions.hpp"
#include "core/planning/variant_angles.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace zornes::planning {
namespace {

// Reduces a plan to its task ids in order, which is enough to tell a fan-out from a model-written
// graph.
std::vector<std::string> ids(const engine::Plan& plan)
{
    std::vector<std::string> out;
    for (const auto& t : plan.tasks)
        out.push_back(t->task_id);
    return out;
}

TEST(PlanBuilders, FanOutHasOneTaskPerVariantWithTiersAndNoEdges)
{
    FanOutInput input;
    input.runId = "run-a";
    input.count = 3;
    input.angles = catalogVariantAngles(3);
    input.prompt = "Write three landing pages";
    // No rotation is given here, which is why the tasks below are expected to have no model
    // override and the model appears in the agent specs instead.
    input.worker = WorkerBinding{"google", "gemini-x", {}, 8000};
    input.roles.postureNames = {"Researcher", "Minimalist"};
    engine::Plan plan = buildFanOutPlan(input);

    EXPECT_EQ(ids(plan), (std::vector<std::string>{"task-variant-001", "task-variant-002", "task-variant-003"}));
    EXPECT_TRUE(plan.edges.empty());
    EXPECT_EQ(plan.constraints.max_agents, 15);
    // The temperature rises with the position of the variant, and the tasks otherwise share the
    // same settings.
    const double tiers[] = {0.4, 0.7, 1.0};
    for (size_t i = 0; i < 3; ++i) {
        const auto& t = *plan.tasks[i];
        SCOPED_TRACE(t.task_id);
        EXPECT_EQ(t.execution.priority, 5);
        EXPECT_TRUE(t.execution.allow_markovian);
        EXPECT_FALSE(t.execution.allow_tools);
        EXPECT_EQ(t.temperature, tiers[i]);
        EXPECT_TRUE(t.depends_on.empty());
        EXPECT_EQ(t.title, "Variant " + std::to_string(i + 1) + " — " + input.angles[i].angle);
        EXPECT_FALSE(t.model_override.has_value());
    }
    EXPECT_EQ(plan.agent_specs.size(), 2u);
    EXPECT_EQ(plan.agent_specs[0].model, "gemini-x");
    EXPECT_EQ(plan.agent_specs[0].max_tokens_per_call, 8000);

    // With two models in rotation the third task starts over: index 2 modulo 2 is 0, hence m1.
    input.worker.rotation = {"m1", "m2"};
    // The tool path is flagged on the roles and on the plan input, and the test sets both. The
    // expected result is the role Doer together with permission to use tools.
    input.roles.toolPath = true;
    input.toolPath = true;
    engine::Plan rotated = buildFanOutPlan(input);
    EXPECT_EQ(rotated.tasks[2]->model_override, "m1");
    EXPECT_EQ(rotated.tasks[1]->execution.agent_role, "Doer");
    EXPECT_TRUE(rotated.tasks[1]->execution.allow_tools);
}

TEST(PlanBuilders, WriterPlanWiresReviewsDigestEditAndVersions)
{
    struct Case {
        int reviewers;
        std::optional<int> versions;
        size_t tasks;
        std::string lastReviewLens;
    };
    // Three reviewers and two versions make 3 reviews, the digest, the edit and 2 versions, 7
    // tasks in all. Ten reviewers are cut to 8, which with digest and edit and no versions gives
    // 10.
    for (const Case& c : std::vector<Case>{{3, 2, 7, "Fact-Checker"}, {10, std::nullopt, 10, "Developmental Editor"}}) {
        SCOPED_TRACE(c.reviewers);
        engine::Plan plan = buildWriterPlan({"run-w", "google", "gemini-x", 1024, c.reviewers, c.versions});
        ASSERT_EQ(plan.tasks.size(), c.tasks);
        // Repeats the cap of eight reviewers, since the positions below are counted from the
        // number of reviews actually built.
        int r = std::min(c.reviewers, 8);
        // Reviews come first, so the last one sits at r - 1, the digest at r and the edit at r +
        // 1. Changing the order in which the builder adds tasks breaks these lookups.
        const auto& lastReview = *plan.tasks[static_cast<size_t>(r - 1)];
        EXPECT_EQ(lastReview.task_id, "task-review-" + std::string(r < 10 ? "00" : "0") + std::to_string(r));
        EXPECT_EQ(lastReview.execution.agent_role, c.lastReviewLens);
        const auto& digest = *plan.tasks[static_cast<size_t>(r)];
        EXPECT_EQ(digest.task_id, "task-review-digest");
        EXPECT_EQ(digest.depends_on.size(), static_cast<size_t>(r));
        const auto& edit = *plan.tasks[static_cast<size_t>(r + 1)];
        EXPECT_EQ(edit.task_id, "task-edit-001");
        EXPECT_EQ(edit.depends_on, std::vector<std::string>{"task-review-digest"});
        // One edge from each review to the digest plus one from the digest to the edit: 3
        // reviewers give 4 edges. The version tasks add none.
        EXPECT_EQ(plan.edges.size(), static_cast<size_t>(r + 1));
        EXPECT_EQ(plan.edges.back(), (engine::Edge{"task-review-digest", "task-edit-001"}));
        EXPECT_EQ(plan.meta("workflow"), (Json{{"mode", "writer"}}));
        // Both cases end at the floor of 15: 7 + 5 is 12, and 10 + 5 is exactly 15.
        EXPECT_EQ(plan.constraints.max_agents, std::max<int64_t>(15, static_cast<int64_t>(c.tasks) + 5));
    }
    // The word is matched in any case but only as a whole, so "rewrites" asks for no versions.
    EXPECT_EQ(writerVersionCount("Please REWRITE this essay"), 2);
    EXPECT_EQ(writerVersionCount("rewrites are not whole words"), 0);
}

TEST(PlanBuilders, ModelWrittenGraphIsCheckedAndFallsBackToTheFanOut)
{
    FanOutInput fanOut;
    fanOut.runId = "run-d";
    fanOut.count = 2;
    fanOut.angles = catalogVariantAngles(2);
    // This plan is handed to the planner as the fallback, and the refused replies below must give
    // its tasks back.
    engine::Plan flat = buildFanOutPlan(fanOut);
    PlanDagInput input{"Plan a trip", "run-d", flat, "google", "gemini-x", 2048, {}, std::nullopt};

    struct Case {
        std::string name;
        std::string reply;
        // Empty means that the reply is expected to be accepted.
        std::optional<std::string> reasonStart;
    };
    // The valid reply is wrapped in a Markdown code fence, which must not get in the way of
    // reading it. Its priority of 4.6 is expected as 5. A cycle and a reserved task id are refused
    // with different openings, "invalid graph" and "invalid plan", while a single task without a
    // role is enough to refuse the whole reply.
    const std::vector<Case> cases = {
        {"valid", "```json\n{\"tasks\":[{\"task_id\":\"research-1\",\"role\":\"Researcher\",\"output_kind\":\"findings\"},"
                  "{\"task_id\":\"merge\",\"role\":\"Merger\",\"depends_on\":[\"research-1\"],\"priority\":4.6}]}\n```",
         std::nullopt},
        {"no tasks", "I cannot help with that.", "planner returned no tasks"},
        {"missing role", "{\"tasks\":[{\"task_id\":\"a\",\"role\":\"R\"},{\"task_id\":\"b\"}]}", "task missing task_id or role"},
        {"cycle", "{\"tasks\":[{\"task_id\":\"a\",\"role\":\"R\",\"depends_on\":[\"b\"]},{\"task_id\":\"b\",\"role\":\"R\","
                  "\"depends_on\":[\"a\"]}]}",
         "invalid graph: "},
        {"reserved id", "{\"tasks\":[{\"task_id\":\"__merge__\",\"role\":\"R\"}]}", "invalid plan: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanDagResult result = planFromDagReply(input, c.reply);
        if (!c.reasonStart) {
            ASSERT_TRUE(result.usedPlanner) << result.reason.value_or("");
            EXPECT_EQ(ids(result.plan), (std::vector<std::string>{"research-1", "merge"}));
            // The edge is derived from depends_on, running from the dependency to the task that
            // needs it.
            EXPECT_EQ(result.plan.edges, (std::vector<engine::Edge>{{"research-1", "merge"}}));
            EXPECT_EQ(result.plan.tasks[0]->output.kind, "findings");
            EXPECT_EQ(result.plan.tasks[1]->execution.priority, 5);
            // The reply names no token limit for this task, so the value from the input, 2048,
            // applies.
            EXPECT_EQ(result.plan.tasks[1]->output.max_tokens, 2048);
            EXPECT_EQ(result.plan.constraints.max_agents, 15);
            EXPECT_EQ(result.plan.agent_specs.size(), 2u);
        } else {
            EXPECT_FALSE(result.usedPlanner);
            ASSERT_TRUE(result.reason);
            // Only the start is compared, because the cases for a cycle and a reserved id leave
            // the detail after the colon open.
            EXPECT_TRUE(result.reason->starts_with(*c.reasonStart)) << *result.reason;
            EXPECT_EQ(ids(result.plan), ids(flat));
        }
    }

    boost::asio::io_context io;
    input.generate = [](std::string, std::string, std::string) -> boost::asio::awaitable<std::string> {
        throw std::runtime_error("quota");
        // Not reached, but the co_return makes the lambda a coroutine. Without it the exception
        // would leave the call itself instead of coming out of the awaited result.
        co_return std::string();
    };
    auto future = boost::asio::co_spawn(io, planDag(input), boost::asio::use_future);
    io.run();
    // get() must not throw here: planDag turns the failed call into a reason that carries the
    // exception's text.
    PlanDagResult failed = future.get();
    EXPECT_EQ(failed.reason, "planner call failed: quota");
}

TEST(PlanBuilders, SourcesSectionListsEachCaptureOnceAndEscapesLabels)
{
    // The first page is fetched twice but listed once, the failed fetch of b.test is left out, and
    // c.test is listed although it was not among the candidates, with its host as the label.
    Json trace = {{"candidatesConsidered",
                   Json::array({{{"url", "https://www.example.org/a"}, {"title", " A [page] "}},
                                {{"url", "https://b.test/x"}, {"domain", "b.test"}}})},
                  {"fetchOutcomes", Json::array({{{"url", "https://www.example.org/a"}, {"ok", true}},
                                                 {{"url", "https://www.example.org/a"}, {"ok", true}},
                                                 {{"url", "https://b.test/x"}, {"ok", false}},
                                                 {{"url", "https://c.test/p"}, {"ok", true}}})}};
    std::string section = buildSourcesSection(trace);
    EXPECT_EQ(section, "\n\n## Sources\n\n1. [A \\[page\\] — example.org](https://www.example.org/a)\n2. [c.test](https://c.test/p)"
                       "\n\n*Sources were gathered and ranked automatically; citation markers [Sx] indicate which source "
                       "supports each claim. Automated grounding measures source **support**, not truth.*");
    // With no successful fetch the section is left out completely, heading included; the same goes
    // for a null trace.
    EXPECT_EQ(buildSourcesSection(Json{{"fetchOutcomes", Json::array({{{"url", "https://b.test"}, {"ok", false}}})}}), "");
    EXPECT_EQ(buildSourcesSection(Json()), "");
}

TEST(PlanBuilders, RunWideAdditionsAndSpawnOptions)
{
    // Four roles, one more than the plan's metadata and the log line take, so that the cut to
    // three is visible.
    Json bias = {{"runsConsidered", 4},
                 {"topRoles",
                  {{{"role", "Skeptic"}, {"score", 3}, {"total", 4}},
                   {{"role", "Curator"}, {"score", 2}, {"total", 2}},
                   {{"role", "Rebel"}, {"score", 1}, {"total", 2}},
                   {{"role", "Engineer"}, {"score", 1}, {"total", 3}}}},
                 {"note", "weight these"}};
    struct Row {
        const char* name;
        RunWideAdditions additions;
        Json metadata;
        std::optional<int64_t> maxTimeMs;
    };
    // The order of the memory ids is kept. The cap of 30 becomes 1,800,000 ms, which is 30 * 60 *
    // 1000, so it is given in minutes.
    const std::vector<Row> rows = {
        {"nothing to add", {}, nullptr, std::nullopt},
        {"memories, bias and cap",
         {{"mem-2", "mem-1"}, bias, 30},
         {{"injectedMemoryIds", {"mem-2", "mem-1"}},
          {"insight",
           {{"runsConsidered", 4}, {"topRoles", Json(bias["topRoles"].begin(), bias["topRoles"].begin() + 3)},
            {"note", "weight these"}}}},
         1'800'000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        engine::Plan plan;
        applyRunWideAdditions(plan, row.additions);
        // With nothing to add the metadata has to stay null instead of becoming an empty object.
        EXPECT_EQ(plan.metadata, row.metadata);
        EXPECT_EQ(plan.constraints.max_time_ms, row.maxTimeMs);
    }
    // The names are returned without the cut to three, unlike in the metadata and the log line.
    EXPECT_EQ(biasTopRoleNames(bias), (std::vector<std::string>{"Skeptic", "Curator", "Rebel", "Engineer"}));
    std::vector<std::string> lines;
    // setSink returns the sink it replaces. That one is put back right after the call, because the
    // lambda refers to the local lines and must not be called once they are gone.
    log::Sink previous = log::setSink([&](const log::LogLine& line) { lines.push_back(line.prefix + " " + line.message); });
    logInsightBias(bias);
    log::setSink(previous);
    EXPECT_EQ(lines, std::vector<std::string>{"[handleSend] Insight bias active — 4 similar runs, top angles: Skeptic, "
                                              "Curator, Rebel"});
    engine::RunSpawnOptions spawn = planSpawnOptions();
    EXPECT_TRUE(spawn.allowDynamicSpawn);
    EXPECT_EQ(spawn.max_dynamic_spawns_per_run, 5);
}

TEST(PlanBuilders, RunPlanArmsTheForageAndTakesOrRefusesTheModelWrittenGraph)
{
    // A usable graph of two tasks, and below it one whose second task has no role and is therefore
    // refused.
    const std::string graph = "{\"tasks\":[{\"task_id\":\"gather\",\"role\":\"Researcher\"},"
                              "{\"task_id\":\"report\",\"role\":\"Editor\",\"depends_on\":[\"gather\"]}]}";
    const std::string roleless = "{\"tasks\":[{\"task_id\":\"a\",\"role\":\"R\"},{\"task_id\":\"b\"}]}";
    // One request and what it must lead to: task ids, metadata keys in order, log lines, and the
    // system prompts with which the graph planner was called.
    struct Row {
        std::string name;
        std::string mode;
        std::string medium;
        bool toolPath;
        bool dag;
        std::string dagReply;
        std::vector<std::string> taskIds;
        std::vector<std::string> metadataKeys;
        std::vector<std::string> logged;
        std::vector<std::string> dagSystems;
    };
    const std::vector<std::string> fanOut = {"task-variant-001", "task-variant-002"};
    // All rows send the same prompt, so the differences come from mode, medium and flags. The html
    // row loses only the forage. The tool path loses the forage and the baseline comparison and
    // never asks for a graph, although the planner is enabled and a valid graph is ready. In the
    // last two rows the forage and baseline metadata stay whether the graph is taken or refused.
    const std::vector<Row> rows = {
        {"a create prompt asking for sources forages", "create", "markdown", false, false, "", fanOut,
         {"forage", "compareBaseline"}, {"[handleSend] Forage armed: intent=verification, 3 queries."}, {}},
        {"not with an html medium", "create", "html", false, false, "", fanOut, {"compareBaseline"}, {}, {}},
        {"the tool path neither forages nor compares", "create", "markdown", true, true, graph, fanOut, {}, {}, {}},
        {"research takes the model's graph and keeps the fan-out's metadata", "research", "markdown", false, true,
         graph, {"gather", "report"}, {"forage", "workflow", "compareBaseline"},
         {"[handleSend] Forage armed: intent=verification, 3 queries."}, {RESEARCH_PLANNER_PROMPT}},
        {"a graph with a task without a role falls back", "create", "markdown", false, true, roleless, fanOut,
         {"forage", "compareBaseline"},
         {"[handleSend] Forage armed: intent=verification, 3 queries.",
          "[handleSend] DAG planner fell back to flat fan-out: task missing task_id or role"},
         {DAG_PLANNER_PROMPT}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> dagSystems;
        RunPlanRequest request;
        request.runId = "run-r";
        request.prompt = "Check the sources on bee decline";
        request.assembledPrompt = request.prompt;
        request.mode = row.mode;
        request.count = 2;
        request.medium = row.medium;
        request.toolPath = row.toolPath;
        // Set for every row, so the missing key in the tool path row comes from the builder and
        // not from the request.
        request.compareBaseline = true;
        request.dagPlannerEnabled = row.dag;
        request.referenceYear = 2026;
        // One lambda serves both planners. A call with the shape "planner" comes from the angle
        // planner, and an empty list leaves it with the catalogue's angles; other calls are taken
        // as the graph planner's and recorded.
        request.generate = [&](std::string, std::string system, std::string role,
                               std::string shape) -> boost::asio::awaitable<std::string> {
            if (shape == "planner")
                co_return "[]"; // the angle planner: catalogue angles
            // EXPECT is used because ASSERT expands to a plain return, which a coroutine does not
            // allow.
            EXPECT_EQ(role, "ARCHITECT");
            dagSystems.push_back(system);
            co_return row.dagReply;
        };
        std::vector<std::string> lines;
        log::Sink previous = log::setSink([&](const log::LogLine& line) {
            // Lines with other prefixes are ignored, so logging elsewhere in the build does not
            // disturb the comparison.
            if (line.prefix == "[handleSend]")
                lines.push_back(line.prefix + " " + line.message);
        });
        boost::asio::io_context io;
        auto future = boost::asio::co_spawn(io, buildRunPlan(request), boost::asio::use_future);
        io.run();
        engine::Plan plan = future.get();
        // Put back before the next row, as the lambda refers to this row's lines.
        log::setSink(previous);

        EXPECT_EQ(ids(plan), row.taskIds);
        std::vector<std::string> keys;
        // Metadata that was not set counts as having no keys, which is what the tool path row
        // expects.
        Json metadata = plan.metadata.is_object() ? plan.metadata : Json::object();
        for (const auto& [key, value] : metadata.items())
            keys.push_back(key);
        // Keys are compared in the order they come out, for example forage, workflow,
        // compareBaseline, so adding them to the plan in another order can fail the test.
        EXPECT_EQ(keys, row.metadataKeys);
        EXPECT_EQ(lines, row.logged);
        // An empty list proves that the graph planner was not called; otherwise this tells whether
        // the research or the general planner prompt was used.
        EXPECT_EQ(dagSystems, row.dagSystems);
    }
}

} // namespace
} // namespace zornes::planning
