// The operations on a stored run's tasks: what a resume would run, the tasks
// downstream of an anchor with the question asked before resetting them, a
// reset written back to storage, and the plan that evolves a run's champions.
#include "core/runs/ops/evolve_champions.hpp"
#include "core/runs/ops/run_picture.hpp"
#include "core/runs/ops/task_operations.hpp"

#include <gtest/gtest.h>

namespace zornes::runs {
namespace {

// Builds one task in the JSON form that `planFromJson` reads. The id doubles as the title, and
// each task gets the same output kind and agent role, so the tests can only tell tasks apart by id
// and dependencies.
Json task(const std::string& id, std::vector<std::string> dependsOn = {})
{
    // An explicit array keeps `depends_on` as `[]` for a task without dependencies; a
    // default-constructed Json would be null instead.
    Json deps = Json::array();
    for (auto& d : dependsOn)
        deps.push_back(d);
    return Json{{"task_id", id},
                {"title", id},
                {"description", "d"},
                {"output", Json{{"kind", "markdown"}}},
                {"execution", Json{{"agent_role", "Analyst"}}},
                {"depends_on", deps}};
}

// Dependencies inside the tasks and the edge list are independent inputs here, and nothing derives
// one from the other. The resume tests' chain states both, while the downstream test gives edges
// only and leaves each `depends_on` empty.
Json planOf(std::vector<Json> tasks, std::vector<std::pair<std::string, std::string>> edges)
{
    Json out = Json{{"run_id", "r"}, {"tasks", Json::array()}, {"edges", Json::array()}, {"agent_specs", Json::array()}};
    for (auto& t : tasks)
        out["tasks"].push_back(t);
    for (auto& [from, to] : edges)
        out["edges"].push_back(Json{{"from", from}, {"to", to}});
    return out;
}

// Builds the stored task states, keyed by task id. A task left out has no stored state at all,
// which the cases below use for tasks that never ran. Each listed task has one attempt behind it.
Json states(std::vector<std::pair<std::string, std::string>> entries)
{
    Json out = Json::object();
    for (auto& [id, status] : entries)
        out[id] = Json{{"status", status}, {"attempts", 1}, {"assigned_agent_role", "Analyst"}};
    return out;
}

TEST(ResumeAudit, CountsReadyBlockedAndDoneTasks)
{
    struct Case {
        const char* name;
        Json plan;
        Json states;
        int64_t eligible, blocked, done;
    };
    const Json chain = planOf({task("a"), task("b", {"a"}), task("c", {"b"})}, {{"a", "b"}, {"b", "c"}});
    // In the chain a → b → c with nothing stored, only a can start, so one is eligible and two are
    // blocked. With a done and b failed, b is eligible again because its dependency is done, c
    // still waits behind b, and a counts as done: 1, 1, 1. A null plan must give zeros rather than
    // fail.
    const std::vector<Case> cases = {
        {"no plan", nullptr, Json::object(), 0, 0, 0},
        {"nothing done", chain, Json::object(), 1, 2, 0},
        {"first done", chain, states({{"a", "done"}, {"b", "failed"}}), 1, 1, 1},
        {"all done", chain, states({{"a", "done"}, {"b", "done"}, {"c", "done"}}), 0, 0, 3},
    };
    for (const auto& c : cases) {
        RunRecord run;
        run.plan = c.plan;
        run.taskStates = c.states;
        ResumeAudit audit = resumeAuditOf(run);
        EXPECT_EQ(audit.eligible, c.eligible) << c.name;
        EXPECT_EQ(audit.blocked, c.blocked) << c.name;
        EXPECT_EQ(audit.alreadyDone, c.done) << c.name;
    }
}

TEST(ResumeAudit, ATaskStoredDoneWhoseArtifactWasDeletedIsQueuedAgain)
{
    // Both tasks are stored as done and neither depends on the other, but only a gets an artifact,
    // so any difference in the result comes from the missing artifact of b.
    engine::Plan plan = engine::planFromJson(planOf({task("a"), task("b")}, {}));
    ArtifactRecord kept;
    kept.id = "art-a";
    kept.content = "done work";
    kept.metadata = Json{{"runId", "r"}, {"taskId", "a"}};
    // The second argument comes back as the entry's timestamp, and the entry is found under the
    // artifact's `taskId`, not under its own id `art-a`.
    engine::Blackboard board = blackboardFromRecords({kept}, 5);
    auto resumed = resumeTaskStates(plan, states({{"a", "done"}, {"b", "done"}}), board);
    ASSERT_EQ(resumed.size(), 2u);
    EXPECT_EQ(resumed[0].second.status, engine::TaskStatus::Done);
    EXPECT_EQ(resumed[1].second.status, engine::TaskStatus::Queued);
    // Queuing the task again keeps its stored attempt count instead of starting from zero.
    EXPECT_EQ(resumed[1].second.attempts, 1);
    EXPECT_EQ(board.get("a")->content, "done work");
    EXPECT_EQ(board.get("a")->timestamp, 5);
}

TEST(ResetDownstream, WalksTheEdgesDepthFirstAndAsksWithTheAffectedTasks)
{
    // a → b, a → c, b → d, c → d, d → e
    const Json plan = planOf({task("a"), task("b"), task("c"), task("d"), task("e")},
                             {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}, {"d", "e"}, {"a", "b"}});
    // From a the walk takes c before b, although the edge to b is listed first, and follows c down
    // through d and e before turning to b. Reaching d a second time through b, or b through the
    // repeated a → b edge, adds no second entry.
    EXPECT_EQ(downstreamTasks(engine::planFromJson(plan), "a"), (std::vector<std::string>{"c", "d", "e", "b"}));

    struct Case {
        const char* anchor;
        Json states;
        std::string banner;
        std::string question;
    };
    // Banner and question exclude each other: a reset that can't go ahead fills the banner and
    // leaves the question empty. The question names the first three affected tasks in walk order
    // and counts the rest, so c, d, e, b becomes "c, d, e (+1 more)". The warning appears only
    // when an affected task is done, and a running one blocks the reset altogether.
    const std::vector<Case> cases = {
        {"a", states({{"d", "done"}}), "",
         "Reset 4 downstream tasks to standby?\n\nAffected: c, d, e (+1 more)\n\nWarning: 1 of those task is already "
         "completed — their outputs will be invalidated."},
        {"d", Json::object(), "", "Reset 1 downstream task to standby?\n\nAffected: e"},
        {"e", Json::object(), "No downstream tasks to reset from this anchor.", ""},
        {"a", states({{"b", "running"}, {"e", "running"}}),
         "Cannot reset: 2 downstream tasks are currently running. Wait or cancel the run first.", ""},
    };
    for (const auto& c : cases) {
        DownstreamReset reset = planDownstreamReset(plan, c.states, c.anchor);
        EXPECT_EQ(reset.banner.value_or(""), c.banner) << c.anchor;
        EXPECT_EQ(reset.question, c.question) << c.anchor;
    }
    EXPECT_EQ(planDownstreamReset(nullptr, Json::object(), "a").banner, "No plan loaded for this run.");
}

// Builds a champion candidate. Entries of `extra` are written after the defaults, so they can add
// flags such as `isFinal` and would also replace `runId` or `taskId` if they used those keys.
ArtifactRecord variant(const std::string& id, std::string type, double score, Json extra = Json::object())
{
    ArtifactRecord record;
    record.id = id;
    record.type = std::move(type);
    record.content = "content of " + id;
    record.score = score;
    record.metadata = Json{{"runId", "src"}, {"taskId", "task-" + id}};
    for (auto& [key, value] : extra.items())
        record.metadata[key] = value;
    return record;
}

TEST(EvolveChampions, TheThreeBestVariantsBecomeSixTasksOfANewRun)
{
    RunRecord source;
    source.id = "src";
    source.prompt = "A landing page for a tea shop";
    // Each entry tests one selection rule. The judged winner (0.8) and the pinned variant (0.7) go
    // ahead of the plain one despite its 0.9. The final and baseline artifacts are left out
    // whatever they score, even at 0.98, and `low` misses the three places.
    std::vector<ArtifactRecord> artifacts = {
        variant("plain", "md", 0.9),
        variant("winner", "html", 0.8, Json{{"judge", Json{{"isWinner", true}, {"rank", 0}, {"critique", "crisp"}}}}),
        variant("final", "md", 0.98, Json{{"isFinal", true}}),
        variant("base", "md", 0.5, Json{{"baseline", true}}),
        variant("pinned", "md", 0.7, Json{{"pinned", true}, {"fitness", Json{{"status", "pass"}}}}),
        variant("low", "md", 0.1),
    };
    EvolveBinding binding{"google", "gemini-3-flash-preview", 8000, 2};
    auto evolved = buildEvolvePlan(source, artifacts, binding, "new-run");
    ASSERT_TRUE(evolved.has_value());
    EXPECT_EQ(evolved->championIds, (std::vector<std::string>{"winner", "pinned", "plain"}));
    std::vector<std::string> ids;
    for (const auto& t : evolved->plan.tasks)
        ids.push_back(t->task_id);
    // Each champion yields a refine task followed by a reinvent task, so three champions give six,
    // numbered by champion rank.
    EXPECT_EQ(ids, (std::vector<std::string>{"task-evolve-01-refine", "task-evolve-01-reinvent", "task-evolve-02-refine",
                                             "task-evolve-02-reinvent", "task-evolve-03-refine",
                                             "task-evolve-03-reinvent"}));
    const auto& first = *evolved->plan.tasks[0];
    EXPECT_EQ(first.title, "Evolve champion 1 — refine");
    // The output kind follows the champion's own type: the winner is html, while the other
    // candidates are md.
    EXPECT_EQ(first.output.kind, "html");
    EXPECT_EQ(first.execution.agent_role, "Creative Designer");
    EXPECT_EQ(first.temperature, 0.4);
    EXPECT_TRUE(first.description.starts_with(
        "You are evolving a PROVEN CHAMPION from a previous zorne run on this same goal.\n\nChampion credentials: "
        "judge-panel winner; judges said: \"crisp\".\n\nORIGINAL GOAL:\nA landing page for a tea shop\n\n"
        "=== CHAMPION ARTIFACT (evolve this; do not regress below it) ===\ncontent of winner\n\nYOUR TASK: Produce a "
        "SUPERIOR"))
        << first.description;
    EXPECT_EQ(evolved->plan.tasks[1]->temperature, 0.9);
    EXPECT_EQ(evolved->plan.constraints.max_agents, 15);
    EXPECT_EQ(evolved->plan.constraints.max_time_ms, 120000);
    EXPECT_EQ(evolved->plan.meta("evolveFrom").at("runId"), "src");
    EXPECT_EQ(evolved->plan.agent_specs.front().max_tokens_per_call, 8000);
    // Credentials join each mark the metadata carries with a semicolon. A variant without marks,
    // such as `artifacts[0]`, falls back to the top-scored wording.
    EXPECT_EQ(championCredentials(artifacts[4]), "passed automated verification; pinned by the operator");
    EXPECT_EQ(championCredentials(artifacts[0]), "top-scored variant of its run");
    EXPECT_TRUE(evolved->prompt.starts_with("A landing page for a tea shop\n\n[EVOLUTION RUN] "));

    // Only the synthesis and the baseline: nothing to evolve.
    EXPECT_FALSE(buildEvolvePlan(source, {artifacts[2], artifacts[3]}, binding, "new-run").has_value());
}

} // namespace
} // namespace zornes::runs
