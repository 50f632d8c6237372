/*
 * Drives a scheduler through small hand-built task graphs and checks which tasks it offers, in
 * what order, and what becomes of the rest when one finishes or fails. One helper turns short
 * literals into a plan, two others turn the scheduler's answers into strings that compare easily.
 * The tests then run, finish and fail tasks, append new ones, restore saved states and put
 * finished tasks back in the queue. Every test builds its own scheduler, so what matters is the
 * order of calls within a test.
 */
#include "core/engine/zorne_scheduler.hpp"

#include <gtest/gtest.h>

namespace zornes::engine {
namespace {

// The default priority lets a case that is about edges name its tasks by id alone; they then tie
// at 3.
struct T {
    std::string id;
    int priority = 3;
};

// Dependencies go in through plan.edges alone; depends_on stays unset on these specs. Edges are
// copied unchecked, so a case can hand unknown ids, duplicates or a cycle straight to the
// scheduler.
Plan planOf(const std::vector<T>& tasks, const std::vector<Edge>& edges)
{
    Plan plan;
    plan.run_id = "r";
    for (const auto& t : tasks) {
        auto spec = std::make_shared<TaskSpec>();
        spec->task_id = t.id;
        spec->execution.agent_role = "Role";
        spec->execution.priority = t.priority;
        plan.tasks.push_back(spec);
    }
    plan.edges = edges;
    return plan;
}

std::vector<std::string> ids(const std::vector<TaskPtr>& tasks)
{
    std::vector<std::string> out;
    for (const auto& t : tasks)
        out.push_back(t->task_id);
    return out;
}

// An id without a state gives a null pointer, shown as "none", so a wrong id fails the comparison
// instead of being dereferenced.
std::string statusOf(const ZorneScheduler& s, const std::string& id)
{
    auto* state = s.getTaskState(id);
    return state ? std::string(toString(state->status)) : "none";
}

TEST(ZorneScheduler, ReadyListAndTopologicalOrderFollowPriorityThenPlanOrderOrId)
{
    struct Case {
        std::string name;
        std::vector<T> tasks;
        std::vector<Edge> edges;
        std::vector<std::string> ready;
        std::vector<std::string> topo;
        std::vector<std::vector<std::string>> levels;
    };
    // Ties break in two ways: with b and a at 3 and c at 5, the ready list is c, b, a (plan
    // order), but the topological order and the levels are c, a, b (by id). In the chain, a frees
    // b, which then competes with d and wins by id, hence a, b, c, d. In the cycle a and b wait on
    // each other, so just c is ready or sorted, yet the levels fall back to one level with all
    // three.
    const std::vector<Case> cases = {
        {"priority first", {{"low", 3}, {"high", 5}}, {}, {"high", "low"}, {"high", "low"}, {{"high", "low"}}},
        {"equal priority keeps plan order", {{"b", 3}, {"a", 3}, {"c", 5}}, {}, {"c", "b", "a"}, {"c", "a", "b"},
            {{"c", "a", "b"}}},
        {"unknown edge ignored", {{"a"}, {"b"}}, {{"a", "ghost"}, {"ghost", "b"}}, {"a", "b"}, {"a", "b"}, {{"a", "b"}}},
        {"chain with an independent task", {{"a"}, {"b"}, {"c"}, {"d"}}, {{"a", "b"}, {"b", "c"}}, {"a", "d"},
            {"a", "b", "c", "d"}, {{"a", "d"}, {"b"}, {"c"}}},
        {"freed node with higher priority comes next", {{"a", 3}, {"b", 1}, {"c", 5}}, {{"a", "c"}}, {"a", "b"},
            {"a", "c", "b"}, {{"a", "b"}, {"c"}}},
        {"cycle gives one level of every task", {{"a"}, {"b"}, {"c"}}, {{"a", "b"}, {"b", "a"}}, {"c"}, {"c"},
            {{"a", "b", "c"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZorneScheduler scheduler(planOf(c.tasks, c.edges));
        EXPECT_EQ(ids(scheduler.getReadyTasks()), c.ready);
        EXPECT_EQ(scheduler.topologicalSort(), c.topo);
        EXPECT_EQ(scheduler.analyzeParallelismLevels(), c.levels);
    }
}

TEST(ZorneScheduler, DoneReleasesOnceFailureAbortsEveryQueuedDependent)
{
    // a -> b -> c, a -> d, e independent; edge a->b listed twice.
    ZorneScheduler scheduler(planOf({{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}, {{"a", "b"}, {"a", "b"}, {"b", "c"}, {"a", "d"}}));
    int changes = 0;
    auto unsubscribe = scheduler.subscribe([&] { ++changes; });
    // Subscribing calls the listener at once, so the count starts at 1.
    EXPECT_EQ(changes, 1);

    EXPECT_EQ(scheduler.takeNextReady()->task_id, "a");
    // Taking a task counts as an attempt, without a separate markTaskRunning.
    EXPECT_EQ(scheduler.getTaskState("a")->attempts, 1);
    scheduler.markTaskDone("a");
    // The doubled a->b edge must act as one dependency: a single completion of a releases b, and b
    // is listed once.
    EXPECT_EQ(ids(scheduler.getReadyTasks()), (std::vector<std::string>{"b", "d", "e"}));

    scheduler.markTaskRunning("b");
    scheduler.markTaskFailed("b", "boom");
    EXPECT_EQ(statusOf(scheduler, "b"), "failed");
    EXPECT_EQ(*scheduler.getTaskState("b")->error, "boom");
    EXPECT_EQ(statusOf(scheduler, "c"), "aborted");
    EXPECT_EQ(*scheduler.getTaskState("c")->error, "dependency b failed");
    EXPECT_EQ(statusOf(scheduler, "d"), "queued");
    EXPECT_FALSE(scheduler.isComplete());

    for (auto id : {"d", "e"}) {
        scheduler.markTaskRunning(id);
        scheduler.markTaskDone(id);
    }
    // The failed b and the aborted c count as finished, so d and e were all that was missing.
    EXPECT_TRUE(scheduler.isComplete());
    // 1 from subscribing, 2 for taking and finishing a, 2 for running and failing b, 4 for d and
    // e. Aborting c adds no call of its own; it belongs to b's failure.
    EXPECT_EQ(changes, 1 + 2 + 2 + 4);
    unsubscribe();
    scheduler.markTaskDone("x-not-a-task");
    EXPECT_EQ(changes, 9);
}

TEST(ZorneScheduler, AppendedTasksAndHydration)
{
    struct Case {
        std::string name;
        std::vector<std::string> dependsOn;
        std::string expected;
    };
    // In the constructor's plan an edge from an unknown id is ignored, but on an appended task, as
    // in the last case, it keeps that task queued.
    const std::vector<Case> cases = {
        {"depends on done task: ready at once", {"done"}, "ready"},
        {"depends on failed task: aborted", {"failed"}, "aborted"},
        {"depends on aborted task: aborted naming the root", {"aborted"}, "aborted"},
        {"depends on an id that is no task: never ready", {"__merge__"}, "queued"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZorneScheduler scheduler(planOf({{"done"}, {"failed"}, {"aborted"}}, {{"failed", "aborted"}}));
        scheduler.markTaskRunning("done");
        scheduler.markTaskDone("done");
        scheduler.markTaskRunning("failed");
        scheduler.markTaskFailed("failed", "x");
        auto spec = std::make_shared<TaskSpec>();
        spec->task_id = "new";
        spec->depends_on = c.dependsOn;
        std::vector<Edge> edges;
        for (const auto& dep : c.dependsOn)
            edges.push_back({dep, "new"});
        scheduler.addDynamicTasks({spec}, edges);
        auto ready = ids(scheduler.getReadyTasks());
        // A ready task still has the status queued, so readiness must be looked up first to tell
        // it from a waiting one.
        bool isReady = std::find(ready.begin(), ready.end(), "new") != ready.end();
        EXPECT_EQ(isReady ? "ready" : statusOf(scheduler, "new"), c.expected);
        if (c.expected == "aborted") {
            // The first "failed" is a task id. The task behind "aborted" gets the same text,
            // naming where the chain broke and not its direct dependency.
            EXPECT_EQ(*scheduler.getTaskState("new")->error, "dependency failed failed");
        }
    }

    ZorneScheduler resumed(planOf({{"a"}, {"b"}, {"c"}}, {{"a", "c"}}));
    // Restoring keeps a as done and raises its attempts from 0 to 1, queues the failed b again,
    // and drops ghost, which is not in the plan. With a done, c is ready at once beside b.
    resumed.hydrate({{"a", TaskState{TaskStatus::Done, 0, "Role", {}}}, {"b", TaskState{TaskStatus::Failed, 1, "Role", "x"}},
        {"ghost", TaskState{TaskStatus::Done, 1, "Role", {}}}});
    EXPECT_EQ(statusOf(resumed, "a"), "done");
    EXPECT_EQ(resumed.getTaskState("a")->attempts, 1);
    EXPECT_EQ(statusOf(resumed, "b"), "queued");
    EXPECT_EQ(ids(resumed.getReadyTasks()), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(resumed.priorityOf("ghost"), 0);
    // c still lists a although a is done: the snapshot shows the graph, not what is pending.
    EXPECT_EQ(toJson(resumed.getDagSnapshot()).dump(),
        R"({"taskIds":["a","b","c"],"dependsOn":{"a":[],"b":[],"c":["a"]},"dependents":{"a":["c"],"b":[],"c":[]}})");
}

TEST(ZorneScheduler, ATaskPutBackInTheQueueHoldsItsQueuedDependentsAndOneBehindAFailureIsAborted)
{
    // a → b, a → c; c is already running on a's first artifact.
    Plan plan = planOf({{"a"}, {"b"}, {"c"}, {"x"}, {"y"}}, {{"a", "b"}, {"a", "c"}, {"x", "y"}});
    ZorneScheduler s(plan);
    EXPECT_EQ(s.takeNextReady()->task_id, "a");
    s.markTaskDone("a");
    s.markTaskRunning("c");
    // Reopening a must take back the release it gave b; otherwise b could start while a is being
    // redone.
    s.setTaskState("a", TaskState{TaskStatus::Queued, 0, "Role", std::nullopt});
    EXPECT_EQ(ids(s.getReadyTasks()), (std::vector<std::string>{"a", "x"})) << "b waits on a again";
    EXPECT_EQ(statusOf(s, "c"), "running");
    s.markTaskDone("a");
    EXPECT_EQ(ids(s.getReadyTasks()), (std::vector<std::string>{"b", "x"}));

    // y behind a failed x can never run: put back in the queue, it is aborted, so the pass still ends.
    s.markTaskFailed("x", "boom");
    s.setTaskState("y", TaskState{TaskStatus::Queued, 0, "Role", std::nullopt});
    EXPECT_EQ(statusOf(s, "y"), "aborted");
    EXPECT_EQ(s.getTaskState("y")->error, abortedByDependencyText("x"));
}

TEST(ZorneScheduler, EmptyGraphIsComplete)
{
    ZorneScheduler scheduler(planOf({}, {}));
    EXPECT_TRUE(scheduler.isComplete());
    // No tasks means no levels at all, not one empty level.
    EXPECT_TRUE(scheduler.analyzeParallelismLevels().empty());
}

} // namespace
} // namespace zornes::engine
