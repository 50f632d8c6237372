/*
 * Checks the engine's building blocks one at a time, without a whole run: prompts, text
 * comparison, merging, dynamic tasks, merge grouping, run control and judging. Most tests loop
 * over a table of cases, with boards and plans built by hand. Coroutines are driven to their end
 * on a local io_context, and judge calls go to lambdas that return scripted or computed ballots.
 * Many expectations compare exact texts, so a change of wording in a prompt, an error or a merged
 * document has to be made here too.
 */
#include "core/engine/agent_prompts.hpp"
#include "core/engine/judge_tie_break.hpp"
#include "core/engine/merge_tree.hpp"
#include "core/engine/role_postures.hpp"
#include "core/engine/run_control.hpp"
#include "core/engine/task_graph.hpp"
#include "core/engine/token_jaccard.hpp"
#include "core/engine/zorne_merger.hpp"
#include "core/engine/zorne_service.hpp"

#include "scripted_gateway.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zornes::engine::testing {
namespace {

namespace asio = boost::asio;

// The id is built from the task id, so artifact("a", "Alpha") gets art-a-1. Conflict reports,
// judge ballots and request wiring below refer to artifacts by that form.
Artifact artifact(std::string taskId, std::string content, std::string kind = "markdown")
{
    return Artifact{"art-" + taskId + "-1", taskId, std::move(kind), std::move(content), std::nullopt, 1};
}

TEST(AgentPrompts, MergerContextCeilingAndRationaleSplit)
{
    Blackboard board;
    board.set("a", artifact("a", "Alpha"));
    board.set("c", artifact("c", "Gamma"));
    board.find("c")->mutableMetadata()["mergeRationale"] = "kept A";
    board.find("c")->mutableMetadata()["fitness"] = Json{{"status", "fail"}, {"reason", "too short"}};
    // Ranks are stored from 0 but shown from 1, so rank 1 appears as "judge rank #2" in the
    // context.
    board.find("c")->mutableMetadata()["judge"] = Json{{"rank", 1}, {"isWinner", false}};
    TaskSpec merger;
    // The id "missing" has no artifact. It still counts in the heading's 3 variants but gets no
    // block, so c moves up and becomes VARIANT 2 of 3.
    merger.inputs.from_blackboard = std::vector<std::string>{"a", "missing", "c"};
    std::string context = buildTaskContext(merger, board, std::string("prefer tables"));
    EXPECT_NE(context.find("=== MERGER CONTEXT (3 parallel upstream variants) ==="), std::string::npos);
    EXPECT_NE(context.find("--- VARIANT 1 of 3 (source: a) ---\nAlpha\n--- END VARIANT 1 ---"), std::string::npos);
    EXPECT_NE(context.find("--- VARIANT 2 of 3 (source: c) ---\nGamma\n⟦evidence: FAILED verification · too short · judge rank #2⟧\n"
                           "[how this contribution was itself synthesized: kept A]\n--- END VARIANT 2 ---"),
        std::string::npos);
    EXPECT_NE(context.find("[LEARNED CONTEXT — distilled from this workspace's past similar runs]: prefer tables"), std::string::npos);
    EXPECT_NE(context.find("\n\n[VERIFICATION NOTES are attached to some variants above as \"⟦evidence: …⟧\"."), std::string::npos);
    EXPECT_TRUE(context.ends_with("=== END MERGER CONTEXT ==="));

    // The ceiling grows with the number of merged inputs: for a base of 4096, three inputs double
    // it to 8192 and five triple it to 12288. A base of 40000 with nine inputs stops at 128000, or
    // at the model's own maximum of 65536 when that is given. A single input leaves the base
    // unchanged.
    struct Ceiling {
        int64_t base;
        size_t fanIn;
        std::optional<int64_t> modelMax;
        int64_t expected;
    };
    for (const auto& c : std::vector<Ceiling>{{4096, 3, {}, 8192}, {4096, 5, {}, 12288}, {40000, 9, {}, 128000},
             {40000, 9, 65536, 65536}, {1000, 1, {}, 1000}})
        EXPECT_EQ(mergerTokenCeiling(c.base, c.fanIn, c.modelMax), c.expected) << c.base << "x" << c.fanIn;

    // Only the marked block is cut out, so "Body " and " tail" join with two spaces between them.
    // A block without its end marker runs to the end of the text, and an empty block yields no
    // rationale. Text without markers comes back untouched, outer spaces included.
    struct Split {
        std::string text;
        std::string content;
        std::optional<std::string> rationale;
    };
    for (const auto& c : std::vector<Split>{
             {"Body <<<MERGE_RATIONALE>>>\nOne. Two.\n<<<END_MERGE_RATIONALE>>> tail", "Body  tail", "One. Two."},
             {"Body\n<<<MERGE_RATIONALE>>>\nunfinished", "Body", "unfinished"},
             {"Body <<<MERGE_RATIONALE>>> <<<END_MERGE_RATIONALE>>>", "Body", std::nullopt},
             {"  plain  ", "  plain  ", std::nullopt}}) {
        auto split = splitMergeRationale(c.text);
        EXPECT_EQ(split.content, c.content);
        EXPECT_EQ(split.rationale, c.rationale);
    }
}

TEST(AgentPrompts, SystemPromptPosturesAndSources)
{
    TaskSpec task;
    task.title = "T";
    task.description = "D";
    // The posture text needs both the switch and a role that has that posture: Critic loses it
    // when the switch is off, and Creative Designer does not show it even when it is on.
    struct Case {
        std::string role;
        bool postures;
        bool hasPosture;
    };
    for (const auto& c : std::vector<Case>{{"Critic", true, true}, {"Critic", false, false}, {"Creative Designer", true, false}}) {
        std::string prompt = buildSystemPrompt(SystemPromptInput{&task, c.role, true, c.postures, 0});
        EXPECT_TRUE(prompt.starts_with("You are a zorne agent with role: " + c.role + "."));
        EXPECT_EQ(prompt.find("You evaluate.") != std::string::npos, c.hasPosture) << c.role;
        EXPECT_NE(prompt.find("Output required: markdown (Schema: none)"), std::string::npos);
    }
    // The last input is the number of sources, and 2 of them give the label range [S1]…[S2].
    EXPECT_NE(buildSystemPrompt(SystemPromptInput{&task, "Critic", true, true, 2})
                  .find("EVIDENCE LOCK (strict): You have been given specific web sources above, labeled [S1]…[S2]."),
        std::string::npos);
    // Two blackboard inputs make this task a merger. Its prompt asks for the rationale block that
    // splitMergeRationale later cuts out, and the first check below finds no Critic posture
    // although postures are on.
    TaskSpec merger = task;
    merger.inputs.from_blackboard = std::vector<std::string>{"a", "b"};
    EXPECT_EQ(buildSystemPrompt(SystemPromptInput{&merger, "Critic", false, true, 0}).find("You evaluate."), std::string::npos);
    EXPECT_NE(buildSystemPrompt(SystemPromptInput{&merger, "Critic", true, true, 0}).find("<<<END_MERGE_RATIONALE>>>\nEmit the rationale"),
        std::string::npos);

    Blackboard board;
    // Sources are found under "forage:alloc:" followed by the task id, as a JSON list in the
    // artifact's content. The empty excerpt must be replaced by a visible placeholder.
    board.set("forage:alloc:t", artifact("t", R"([{"label":"S1","title":"Docs","url":"https://x.test","excerpt":""}])", "json"));
    TaskSpec sourced = task;
    sourced.task_id = "t";
    auto sources = buildAllocatedSources(sourced, board);
    ASSERT_TRUE(sources);
    EXPECT_EQ(sources->block, "\n\n=== ALLOCATED WEB SOURCES (cite these as [S1]…[S1]) ===\n[S1] Docs — https://x.test\n"
                              "(no excerpt extracted)\n=== END WEB SOURCES ===");

    EXPECT_EQ(ROLE_POSTURES.size(), 23u);
    // Matching ignores case and reads a hyphen like a space. A related word can also lead to a
    // role: "critic" gives Skeptic and "future" gives Futurist. A text with no match gives no
    // role, shown here as the empty string.
    for (const auto& [text, role] : std::vector<std::pair<std::string, std::string>>{{"A Systems-Designer view", "Systems Designer"},
             {"the critic's angle", "Skeptic"}, {"Storyteller", "Storyteller"}, {"future", "Futurist"}, {"plain", ""}})
        EXPECT_EQ(std::string(roleForDescription(text).value_or("")), role) << text;
}

TEST(TokenJaccard, WordSetsOfThreeOrMoreCharactersOverTheirUnion)
{
    // Case is ignored and the underscore belongs to a word, so snake_case stays whole. In the
    // second row it is the one shared word of two, because v20 has three characters and counts.
    // Two texts without a countable word score 0 even when they are equal, which also avoids
    // dividing by an empty union.
    struct Case {
        std::string a;
        std::string b;
        double expected;
    };
    const std::vector<Case> cases = {
        {"The cache is enabled", "the CACHE is disabled", 0.5},             // {the, cache} of {the, cache, enabled, disabled}
        {"snake_case, v2.0!", "snake_case v20", 1.0 / 2},                   // punctuation splits "v2.0" into short words
        {"naïve café", "na ve caf", 1},                                     // non-ASCII letters split words: {caf} both
        {"go to it", "go to it", 0},                                        // no word of three characters
        {"alpha beta", "alpha beta", 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(tokenJaccard(c.a, c.b), c.expected) << c.a << " | " << c.b;
}

TEST(ZorneMerger, StatementsClassificationAndDocument)
{
    // A kind is expected only for statements that are close in wording: the last pair shares one
    // word, cats, of six and stays unclassified. Numbers must also differ enough. 120 against 125
    // is about 4 percent apart and passes as agreement, while 120 against 150 is 20 percent apart
    // and counts as a conflict.
    struct Pair {
        std::string a;
        std::string b;
        std::optional<std::string> kind;
    };
    for (const auto& c : std::vector<Pair>{
             {"The cache is enabled by default.", "The cache is not enabled by default.", "negation"},
             {"The request latency is 120 ms under load.", "The request latency is 125 ms under load.", std::nullopt},
             {"The request latency is 120 ms under load.", "The request latency is 150 ms under load.", "numeric"},
             {"The writes are synchronous here always.", "The writes are asynchronous here always.", "antonym"},
             {"Cats sleep a lot daily.", "Dogs bark at cats.", std::nullopt}})
        EXPECT_EQ(classifyStatementPair(c.a, c.b), c.kind) << c.a << " / " << c.b;

    // Numbers past the doubles are read as JavaScript reads them: an infinite one leaves the pair
    // unclassified, a vanishing one is 0.
    const std::string huge = "1" + std::string(309, '0');
    // This is 1e-331, below the smallest positive double of about 4.9e-324, so it reads as 0. The
    // huge value above is 1e309, beyond the largest double of about 1.8e308.
    const std::string tiny = "0." + std::string(330, '0') + "1";
    // The vanishing number conflicts with 150 just as 0 would, but agrees with a written 0. The
    // last pair shows that a negation is still found when one of the numbers is infinite.
    for (const auto& c : std::vector<Pair>{
             {"The request latency is " + huge + " ms under load.", "The request latency is 150 ms under load.", std::nullopt},
             {"The request latency is -" + huge + " ms under load.", "The request latency is " + huge + " ms under load.",
                 std::nullopt},
             {"The request latency is " + tiny + " ms under load.", "The request latency is 150 ms under load.", "numeric"},
             {"The request latency is " + tiny + " ms under load.", "The request latency is 0 ms under load.", std::nullopt},
             {"The request latency is " + huge + " ms under load.", "The request latency is not 150 ms under load.",
                 "negation"}})
        EXPECT_EQ(classifyStatementPair(c.a, c.b), c.kind) << c.a.substr(0, 40) << " / " << c.b.substr(0, 40);

    // One word more than the limit of 40 passed below, so the sentence must be dropped.
    std::string long41;
    for (int i = 0; i < 41; ++i)
        long41 += "word ";
    // Only one sentence survives. The heading and the fenced code are skipped, "Too short here."
    // has three words, and the long sentence has 41. Four words are just enough.
    auto statements = extractStatements("# Title\n- Too short here. " + long41 + ". Four words are here.\n```\ncode. Ignored here now.\n```", 40);
    EXPECT_EQ(statements, (std::vector<std::string>{"Four words are here."}));

    Artifact a = artifact("a", "Alpha");
    Artifact b = artifact("b", "{}", "json");
    b.mutableMetadata()["fitness"] = Json{{"status", "pass"}};
    // Markdown goes in as it is, while another kind is named in its heading and fenced. The
    // fitness badge appears only for the artifact that carries a verdict.
    EXPECT_EQ(mergedDocument({&a, &b}),
        "# Zorne Merged Output\n\n## Content from a\n\nAlpha\n\n## json from b — ✅ fitness: pass\n\n```json\n{}\n```\n");

    asio::io_context io;
    Artifact x = artifact("x", "The cache is enabled by default in production.");
    Artifact y = artifact("y", "The cache is not enabled by default in production.");
    ZorneMerger merger;
    auto result = runToEnd(io, merger.merge({&x, &y}));
    ASSERT_TRUE(result.conflictReport);
    EXPECT_EQ(result.conflictReport->artifact_ids, (std::vector<std::string>{"art-x-1", "art-y-1"}));
    EXPECT_TRUE(result.conflictReport->description.starts_with("Detected 1 semantic contradiction(s) across variants: (1) [negation]"));
    // One artifact has nothing to be compared with, so no report is made.
    EXPECT_FALSE(runToEnd(io, merger.merge({&x})).conflictReport);
}

// A complete spawn request that is valid by default. The priority is Json rather than int so that
// a case can pass a value such as 2.5, which must be refused.
Json request(std::string role, std::vector<std::string> deps, Json priority = 3)
{
    return Json{{"reason", "high_uncertainty"}, {"role", role}, {"title", "Review"}, {"description", "Check it"},
        {"output", {{"kind", "markdown"}}}, {"inputs", Json::object()}, {"depends_on", deps}, {"priority", priority},
        {"allow_markovian", false}, {"allow_tools", false}, {"include_in_merge", false}};
}

// Refusals are compared by their exact error text, and a refused batch must leave the plan as it
// was. The same starting plan serves every case, because the grown plan comes back in the result.
TEST(TaskGraph, AppendRefusalsAndWiring)
{
    Plan plan;
    plan.run_id = "r";
    auto task = std::make_shared<TaskSpec>();
    task->task_id = "t1";
    task->execution.agent_role = "Researcher";
    plan.tasks.push_back(task);
    plan.agent_specs.push_back(AgentSpec{"Researcher", "google", "g", 512});
    FakeClock clock;
    struct Case {
        std::string name;
        std::vector<Json> requests;
        AppendCaps caps;
        std::optional<std::string> error;
    };
    // The plan already holds one task, so a cap of 1 agent refuses any addition. In the spawn cap
    // case four requests come on top of 2 earlier spawns, and 6 exceeds the limit of 5. The key
    // __merge__ is refused because it names no task.
    const std::vector<Case> cases = {
        {"dependency on a blackboard key", {request("Researcher", {"__merge__"})}, {10, 0, 5},
            "Graph validation failed: Task task-researcher-0-0000 depends on unknown task __merge__"},
        {"spawn cap", {request("Researcher", {}), request("Researcher", {}), request("Researcher", {}), request("Researcher", {})},
            {10, 2, 5}, "max_dynamic_spawns_per_run exceeded"},
        {"agent cap", {request("Researcher", {})}, {1, 0, 5}, "max_agents exceeded"},
        {"priority 2.5", {request("Researcher", {}, 2.5)}, {10, 0, 5}, "Invalid spawn request: priority must be an integer between 1 and 5"},
        {"priority 0", {request("Researcher", {}, 0)}, {10, 0, 5}, "Invalid spawn request: priority must be an integer between 1 and 5"},
        {"unknown role", {request("Ghost", {})}, {10, 0, 5}, "Unknown dynamic role: Ghost"},
        {"accepted", {request("Creative Designer", {"t1"})}, {10, 0, 5}, std::nullopt},
    };
    // Knows a single role. Researcher is still accepted in requests because the plan has an agent
    // spec for it, while Ghost is found in neither place.
    RoleRegistry roles = [](const std::string& role) -> std::optional<AgentSpec> {
        if (role == "Creative Designer")
            return AgentSpec{role, "google", "g", 256};
        return std::nullopt;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = appendDynamicTasks(plan, c.requests, roles, c.caps, clock.sources());
        EXPECT_EQ(result.error, c.error);
        if (c.error) {
            EXPECT_EQ(result.plan.tasks.size(), 1u);
            EXPECT_TRUE(result.addedTaskIds.empty());
        } else {
            EXPECT_EQ(result.addedTaskIds, (std::vector<std::string>{"task-creative-designer-0-0000"}));
            // The role offers 256 tokens per call, but the spec added to the plan is raised to
            // 1024.
            EXPECT_EQ(result.plan.agent_specs.back().max_tokens_per_call, 1024);
            EXPECT_EQ(result.plan.edges.back(), (Edge{"t1", "task-creative-designer-0-0000"}));
        }
    }

    // A drawn id already in the plan is drawn again, so ids stay unique.
    auto once = appendDynamicTasks(plan, {request("Creative Designer", {})}, roles, {10, 0, 5}, clock.sources());
    // Starts from once.plan, since plan itself did not receive the first added task and no clash
    // could arise there.
    auto twice = appendDynamicTasks(once.plan, {request("Creative Designer", {})}, roles, {10, 0, 5}, clock.sources());
    ASSERT_FALSE(twice.error);
    EXPECT_NE(twice.addedTaskIds[0], once.addedTaskIds[0]);

    Blackboard board;
    board.set("t1", artifact("t1", "x"));
    // The artifact id is turned into the id of the task that made it, and the key without a task
    // is dropped. The rewritten request then passes the validation that refused __merge__ above.
    Json wired = wireRequestToTasks(request("Researcher", {"art-t1-1", "__merge__"}), plan, board);
    EXPECT_EQ(wired["depends_on"].dump(), R"(["t1"])");
    // An empty registry is enough here, as Researcher is already bound in the plan.
    EXPECT_FALSE(appendDynamicTasks(plan, {wired}, {}, {10, 0, 5}, clock.sources()).error);

    EXPECT_EQ(validateSpawnRequest(Json(3)).errors, (std::vector<std::string>{"Spawn request is not an object"}));
    auto planErrors = validatePlan(Json{{"run_id", "r"}, {"tasks", Json::array({Json{{"task_id", "a"}, {"title", "A"},
        {"output", {{"kind", "pdf"}}}, {"execution", {{"agent_role", "Ghost"}}}, {"depends_on", Json::array()}}})},
        {"constraints", Json::object()}}, {"Researcher"});
    // Validation gathers the faults it finds instead of stopping at the first, so one call reports
    // both task errors and the missing cap.
    EXPECT_EQ(planErrors.errors, (std::vector<std::string>{"task a: output.kind invalid", "task a: unresolvable agent_role \"Ghost\"",
                                     "constraints.max_agents (undefined) must be >= task count (1)"}));
    // The edges are given apart from the tasks, so a loop is caught even though t1 lists no
    // dependency on itself.
    auto cycle = validateTaskGraph(plan.tasks, {{"t1", "t1"}});
    EXPECT_EQ(cycle.errors, (std::vector<std::string>{"Self-loop edge on task t1"}));
}

TEST(MergeTree, GroupingAndSynthesis)
{
    // Numbers the leaves in one sequence across the kinds, so ids stay unique: two html and five
    // markdown leaves become t0 to t6. None has a rank.
    auto leaves = [](std::vector<std::pair<std::string, int>> kinds) {
        std::vector<MergeLeafEntry> out;
        int n = 0;
        for (const auto& [kind, count] : kinds)
            for (int i = 0; i < count; ++i)
                out.push_back({"t" + std::to_string(n++), kind, std::nullopt});
        return out;
    };
    // Leaves are grouped by kind in groups of g. A single leftover joins the last group instead of
    // standing alone, so 17 by 8 gives 8 and 9, and 13 by 6 gives 6 and 7. A kind with one leaf
    // passes through unmerged. Findings are neither grouped nor passed through.
    struct Case {
        std::vector<std::pair<std::string, int>> kinds;
        int64_t g;
        std::vector<size_t> groupSizes;
        size_t passthrough;
    };
    for (const auto& c : std::vector<Case>{{{{"markdown", 17}}, 8, {8, 9}, 0}, {{{"markdown", 13}}, 6, {6, 7}, 0},
             {{{"markdown", 9}}, 8, {9}, 0}, {{{"html", 2}, {"markdown", 5}}, 6, {2, 5}, 0}, {{{"markdown", 1}, {"html", 1}}, 8, {}, 2},
             {{{"markdown", 30}}, 10, {10, 10, 10}, 0}, {{{"findings", 3}, {"markdown", 2}}, 8, {2}, 0}}) {
        auto result = groupBracketLeaves(leaves(c.kinds), c.g);
        std::vector<size_t> sizes;
        for (const auto& g : result.groups)
            sizes.push_back(g.memberIds.size());
        EXPECT_EQ(sizes, c.groupSizes);
        EXPECT_EQ(result.passthrough.size(), c.passthrough);
    }
    // The judge's rank orders the members, best first, and a leaf without a rank goes last: c has
    // 0, b has 1 and a has none.
    auto ranked = groupBracketLeaves({{"a", "markdown", std::nullopt}, {"b", "markdown", 1}, {"c", "markdown", 0}}, 8);
    EXPECT_EQ(ranked.groups[0].memberIds, (std::vector<std::string>{"c", "b", "a"}));

    Blackboard board;
    board.set("h", artifact("h", "<p>x</p>", "html"));
    board.set("m", artifact("m", "text"));
    // The id "gone" has no artifact and is left out of both the text and the list of roots.
    auto synthesis = buildSynthesis({"h", "m", "gone"}, board, 5);
    ASSERT_TRUE(synthesis);
    EXPECT_EQ(synthesis->content, "# Synthesized Result\n\n## Synthesis — html (h)\n\n<p>x</p>\n\n---\n\n## Synthesis — markdown (m)\n\ntext");
    EXPECT_EQ(synthesis->meta("perKindRoots").dump(), R"(["h","m"])");
    // The fallback joins the members' texts under numbered source lines without a model call, and
    // the last argument ends its id.
    auto fallback = bracketFallbackNode("s1", MergeGroup{"markdown", {"h", "m"}}, 2, board, 9);
    EXPECT_EQ(fallback.id, "art-s1-fallback-9");
    EXPECT_EQ(fallback.content, "--- Contribution 1 (source: h) ---\n<p>x</p>\n\n--- Contribution 2 (source: m) ---\ntext");
    // Must not count as a leaf, or it could be taken up for merging as if it were a task's own
    // output.
    EXPECT_FALSE(isMergeLeaf(fallback));
}

TEST(RunControl, DirectivesPauseAndNotifications)
{
    RunControl control;
    int notified = 0;
    control.subscribe([&] { ++notified; });
    // A listener that throws must not stop the change or the later notifications.
    control.subscribe([] { throw std::runtime_error("listener broke"); });
    // Text is trimmed and compared with the latest directive only, so the second "A" is ignored.
    // After "B", "A" counts as new and takes version 3, and the blank text is dropped. That leaves
    // three directives and three notifications.
    control.injectDirective("r", " A ");
    control.injectDirective("r", "A");
    EXPECT_EQ(control.directiveVersion("r"), 1);
    control.injectDirective("r", "B");
    control.injectDirective("r", "A");
    control.injectDirective("r", "   ");
    auto directives = control.getDirectives("r");
    ASSERT_EQ(directives.size(), 3u);
    EXPECT_EQ(directives[2].text, "A");
    EXPECT_EQ(directives[2].version, 3);
    EXPECT_EQ(notified, 3);
    control.pause("r");
    // Pausing a paused run changes nothing and stays silent, so the count rises only from 3 to 4.
    control.pause("r");
    EXPECT_EQ(notified, 4);
    // The toggle returns the new state, here no longer paused, and notifies for the fifth time.
    EXPECT_FALSE(control.togglePause("r"));
    control.clear("r");
    // Clearing a run that holds no state is silent. Only the clear of "r" adds the sixth
    // notification, and it also sets the version back to 0.
    control.clear("never");
    EXPECT_EQ(notified, 6);
    EXPECT_EQ(control.directiveVersion("r"), 0);

    // A resumed plan's steering block is replaced, never doubled.
    Plan plan;
    plan.run_id = "r";
    TaskSpec task;
    task.description = "Brief" + STEERING_MARKER + "- old";
    control.injectDirective("r", "new");
    EXPECT_TRUE(applySteering(task, plan, control));
    EXPECT_EQ(task.description, "Brief" + STEERING_MARKER + "- new");
    // The block already matches the directives, so nothing is rewritten and the answer is false.
    EXPECT_FALSE(applySteering(task, plan, control));
}

// Too many candidates for one prompt must be judged in rounds and still come out as one complete
// ranking. The judges score consistently by candidate number, so the expected order is known in
// advance.
TEST(JudgePanel, AHundredCandidatesAreRankedInRoundsOfBoundedPrompts)
{
    ScriptedDirectory directory;
    directory.premium = {"gemini-test", "gpt-test"};
    std::vector<JudgeCandidate> candidates;
    for (int i = 0; i < 100; ++i)
        candidates.push_back({"c" + std::to_string(i), "markdown", std::string(4000, 'x')});
    size_t largest = 0;
    FitnessGenerate generate = [&](std::string prompt, FitnessCallOptions options) -> asio::awaitable<FitnessReply> {
        // Each judge scores a candidate by its number, so the best is the highest.
        Json scores = Json::object();
        size_t shown = 0;
        // The heading before the id, "### Candidate " with its space, is 14 characters long. The
        // id runs from there to the next space, so "### Candidate c42 " gives c42 and the score
        // 42.
        for (size_t at = prompt.find("### Candidate c"); at != std::string::npos; at = prompt.find("### Candidate c", at + 1)) {
            const std::string id = prompt.substr(at + 14, prompt.find(' ', at + 14) - at - 14);
            scores[id] = std::stoi(id.substr(1));
            ++shown;
        }
        largest = std::max(largest, prompt.size());
        // A round shows a judge at most 12 candidates.
        EXPECT_LE(shown, 12u);
        std::string model = options.modelId.value_or("gemini-test");
        // The provider follows from the model's name. The two rotation models thus belong to
        // different families, which the "cross-family" label depends on.
        co_return FitnessReply{Json{{"scores", scores}}.dump(), model, model.starts_with("gpt") ? "openai" : "google"};
    };
    asio::io_context io;
    auto result = runToEnd(io, runJudgePanel("goal", candidates, generate, directory.resolveMixedRotation("mix:premium"), nullptr));
    // Twelve candidates of 4000 characters, with 100 spare each and 1000 for the rest, make 50200.
    // A prompt with all hundred would exceed 400000.
    EXPECT_LT(largest, 12u * 4100 + 1000) << "a prompt held more than one round of candidates";
    ASSERT_EQ(result.order.size(), 100u);
    // A set of the same size proves that the rounds neither lost a candidate nor ranked one twice.
    EXPECT_EQ(std::set<std::string>(result.order.begin(), result.order.end()).size(), 100u);
    EXPECT_EQ(result.winner, "c99");
    EXPECT_EQ(result.order[1], "c98");
    EXPECT_EQ(result.panel, "cross-family");
}

TEST(JudgePanel, BallotsTiesAndPanelLabels)
{
    struct Case {
        std::string name;
        std::vector<std::string> rotation;
        std::vector<std::string> replies;
        std::vector<std::string> order;
        std::string panel;
        size_t calls;
    };
    // In the first case both candidates total 16, from 7 + 9 and 9 + 7, so the given order stands.
    // Ballots may be fenced or lack the "scores" wrapper, and a score that is text counts as 0. A
    // reply that cannot be parsed gives no ballot, which leaves one family and the label
    // "single-model". When both rotation replies fail, a third call follows before the panel gives
    // up and keeps the order.
    const std::vector<Case> cases = {
        {"tie keeps candidate order", {"gemini-test", "gpt-test"},
            {R"({"scores":{"A":7,"B":9}})", "```json\n{\"scores\":{\"A\":9,\"B\":7},\"critiques\":{\"A\":\" solid \"}}\n```"}, {"A", "B"},
            "cross-family", 2},
        {"text score counts 0", {"gemini-test", "gpt-test"}, {R"({"A":"high","B":2})", "not json"}, {"B", "A"}, "single-model", 2},
        {"one rotation model makes one role call", {"gemini-test"}, {R"({"scores":{"A":1,"B":5}})"}, {"B", "A"}, "single-model", 1},
        {"no ballot keeps the given order", {"gemini-test", "gpt-test"}, {"x", "y", "z"}, {"A", "B"}, "none", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDirectory directory;
        directory.premium = c.rotation;
        size_t calls = 0;
        std::vector<std::optional<gateway::AppMode>> modes;
        FitnessGenerate generate = [&](std::string, FitnessCallOptions options) -> asio::awaitable<FitnessReply> {
            modes.push_back(options.mode);
            // Calls beyond the list repeat the last reply, so an unexpected extra call shows up in
            // the count instead of reading past the end.
            std::string reply = c.replies[std::min(calls, c.replies.size() - 1)];
            ++calls;
            std::string model = options.modelId.value_or("gemini-test");
            co_return FitnessReply{reply, model, model.starts_with("gpt") ? "openai" : "google"};
        };
        asio::io_context io;
        auto result = runToEnd(io, runJudgePanel("goal", {{"A", "markdown", "a"}, {"B", "markdown", "b"}}, generate,
                                       directory.resolveMixedRotation("mix:premium"), nullptr));
        EXPECT_EQ(result.order, c.order);
        EXPECT_EQ(result.winner, c.order.front());
        EXPECT_EQ(result.panel, c.panel);
        EXPECT_EQ(calls, c.calls);
        // With one model in the rotation the call is made by role, so it must carry the ARCHITECT
        // mode.
        if (c.rotation.size() == 1) {
            EXPECT_EQ(modes.back(), gateway::AppMode::ARCHITECT);
        }
        if (c.name == "tie keeps candidate order") {
            ASSERT_EQ(result.ballots.size(), 2u);
            // The reply held " solid ", so critiques are trimmed too.
            EXPECT_EQ(result.ballots[1].critiques[0].second, "solid");
        }
    }

    // The tie-break ranks passing artifacts of one kind and leaves a lone kind unjudged.
    Blackboard board;
    board.set("a", artifact("a", "A"));
    board.set("b", artifact("b", "B"));
    board.set("c", artifact("c", "C", "html"));
    board.set("d", artifact("d", "D"));
    // Ballots name artifacts by id, not by task. Both judges give b 8 and a 3, so b wins whichever
    // of them is counted.
    FitnessGenerate generate = [](std::string, FitnessCallOptions options) -> asio::awaitable<FitnessReply> {
        co_return FitnessReply{R"({"scores":{"art-a-1":3,"art-b-1":8},"critiques":{"art-a-1":"thin"}})", *options.modelId,
            options.modelId->starts_with("gpt") ? "openai" : "google"};
    };
    ScriptedDirectory directory;
    asio::io_context io;
    Json pass{{"status", "pass"}};
    // Verdicts are keyed by task id. Here d shares the kind of a and b but failed, and c passed
    // but is the only html artifact, so just a and b are ranked.
    std::vector<std::pair<std::string, Json>> verdicts = {{"a", pass}, {"b", pass}, {"c", pass}, {"d", Json{{"status", "fail"}}}};
    std::string goal = "goal";
    // The outcome is written to the board as "judge" metadata, so the wrapper returns a 0 that
    // nobody reads.
    auto tieBreak = [&]() -> asio::awaitable<int> {
        co_await runJudgeTieBreak(verdicts, board, goal, generate, directory.resolveMixedRotation("mix:premium"), nullptr);
        co_return 0;
    };
    runToEnd(io, tieBreak());
    EXPECT_EQ(board.get("b")->meta("judge").dump(), R"({"kind":"markdown","rank":0,"isWinner":true,"panel":"cross-family"})");
    EXPECT_EQ(board.get("a")->meta("judge")["critique"], "thin");
    // Both must stay without a judge entry: c had no rival of its kind, and d was kept out by its
    // failed verdict.
    EXPECT_TRUE(board.get("c")->meta("judge").is_null());
    EXPECT_TRUE(board.get("d")->meta("judge").is_null());
}

} // namespace
} // namespace zornes::engine::testing
