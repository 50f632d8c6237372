// The JSON and text of a large run made off the core thread: the opening
// view is the one the screen has always been given and the final record is
// stored as the core stored it, for plans of the fan-out (with and without an
// attachment block in every brief), the tool path and the writer; a snapshot
// that keeps the live view's conversion of the plan stores what its own
// conversion stored; and the core thread answers other work while the view or
// the text is made.
#include "core/engine/live_run_view.hpp"
#include "core/engine/live_view_feed.hpp"
#include "core/planning/plan_builders.hpp"
#include "core/runs/opening_view.hpp"
#include "core/runs/run_snapshot.hpp"
#include "core/runs/snapshot_writer.hpp"
#include "core/runs/tool_run_plan.hpp"
#include "fakes/run_async.hpp"
#include "snapshot_fixture.hpp"
#include "opening_view_reference.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zornes::runs {
namespace {

namespace asio = boost::asio;
using testing::SnapshotBench;
using testing::expectedOpeningView;

/// An attachment block as a send with five text files of `bytes` each makes it.
std::string attachmentBlock(std::size_t bytes)
{
    // The five files are filled with the letters a to e in turn, so the block ends in `bytes`
    // times 'e'. planCases looks for that last run of letters to show that the whole block reached
    // a brief.
    std::string block = "\n\nATTACHED FILES:";
    for (int i = 0; i < 5; ++i)
        block += "\n[file: notes-" + std::to_string(i) + ".txt]\n" + std::string(bytes, static_cast<char>('a' + i));
    return block;
}

// One count sets both the number of workers and the number of angles, so the two cannot drift
// apart. The run id has to stay "r1", because the tests below read the stored run back under that
// id.
engine::Plan fanOutPlan(const std::string& assembled, int count, bool toolPath)
{
    planning::FanOutInput input;
    input.runId = "r1";
    input.count = count;
    input.toolPath = toolPath;
    input.angles = planning::catalogVariantAngles(count);
    input.prompt = assembled;
    input.worker = planning::WorkerBinding{"google", "gemini-test", {}, 2048};
    input.roles = planning::postureRoleContext(toolPath, true, {});
    return planning::buildFanOutPlan(input);
}

// A plan is held as a function that builds it, so each test makes its own when it reaches the case
// and the list itself carries no built plans.
struct PlanCase {
    const char* what;
    std::function<engine::Plan()> plan;
    /// A text some brief of the plan holds, so that the case shows its plan.
    std::string shows;
};

// The lambdas capture prompt and block by copy, since both locals are gone by the time a test
// calls plan(). The tool path needs the same full text twice, once for the fan-out it starts from
// and once for toolRunPlan.
std::vector<PlanCase> planCases()
{
    const std::string prompt = "Write a tagline for a corner bakery";
    const std::string block = attachmentBlock(2048);
    return {
        {"fan-out", [=] { return fanOutPlan(prompt, 12, false); }, prompt},
        {"fan-out with an attachment block in every brief", [=] { return fanOutPlan(prompt + block, 12, false); },
         std::string(2048, 'e')},
        {"tool path", [=] { return toolRunPlan(fanOutPlan(prompt + block, 3, true), prompt + block); }, prompt},
        {"writer", [] { return planning::buildWriterPlan({"r1", "google", "gemini-test", 2048, 3, 2}); }, "BODY OF WORK"},
    };
}

TEST(RunEncodingsOnPool, TheOpeningViewMadeOnThePoolIsTheViewTheScreenWasGiven)
{
    core::WorkerPool pool;
    for (const auto& c : planCases()) {
        SCOPED_TRACE(c.what);
        const engine::Plan plan = c.plan();
        const Json expected = expectedOpeningView(plan);
        // Guards the case itself: the last task's description must hold the expected text. Without
        // this, a plan that had lost its attachment block would still compare equal on both sides
        // and prove nothing.
        EXPECT_NE(expected.at("plan").at("tasks").back().at("description").get<std::string>().find(c.shows),
                  std::string::npos);
        const Json made = fakes::runAsync([&](auto) { return openingViewOnPool(pool, plan); });
        EXPECT_EQ(made, expected);
        for (const auto& [id, state] : made.at("taskStates").items())
            EXPECT_EQ(state.at("status"), "queued") << id;
    }
}

// The order of two strings is the proof. The posted job is queued first but cannot run until the
// coroutine gives up the core thread at its co_await. A view made on that thread without
// suspending would put "view made" first.
TEST(RunEncodingsOnPool, TheCoreThreadAnswersAPostedJobWhileTheOpeningViewIsMade)
{
    const engine::Plan plan = fanOutPlan("Write a tagline" + attachmentBlock(2048), 20, false);
    core::WorkerPool pool;
    std::vector<std::string> order;
    const Json view = fakes::runAsync([&](auto executor) -> asio::awaitable<Json> {
        asio::post(executor, [&] { order.push_back("core answered"); });
        auto making = openingViewOnPool(pool, plan);
        // An awaitable can only be moved, so the named one is moved into the co_await.
        Json made = co_await std::move(making);
        order.push_back("view made");
        co_return made;
    });
    EXPECT_EQ(order, (std::vector<std::string>{"core answered", "view made"}));
    EXPECT_EQ(view.at("plan").at("tasks").size(), 20u);
}

/// The run's final record over the stored one, as the driver makes it at the run's end.
RunRecord finalRecordOf(SnapshotBench& bench, const engine::Plan& plan)
{
    // Starting from the stored record keeps what storeRun wrote, and only the tasks, the status
    // and the plan are set on top. Each task of the plan gets a Done state, while the blackboard
    // stays empty.
    RunRecord record = bench.stored();
    engine::TaskStateMap states;
    engine::Blackboard blackboard;
    for (const auto& task : plan.tasks)
        states.emplace_back(task->task_id, engine::TaskState{engine::TaskStatus::Done, 1, task->execution.agent_role, {}});
    applySnapshotTasks(record, buildRecordedTasks(plan, states, blackboard, RecordingPoint::Final, 900), "the prompt", 900);
    record.status = "complete";
    record.plan = engine::toJson(plan);
    return record;
}

// Each plan is stored twice, on separate benches: once with its text encoded beforehand and once
// by the plain saveFinal. The plain save is the reference, so the test asks for equal results and
// does not spell out the whole record.
TEST(RunEncodingsOnPool, TheFinalRecordWhoseTextIsMadeOnThePoolIsStoredAsTheCoreStoredIt)
{
    struct Case {
        const char* what;
        /// What reaches the stored run between the final record's making and its write.
        std::function<void(SnapshotBench&)> meanwhile;
    };
    const std::vector<Case> writes = {
        {"nothing written meanwhile", [](SnapshotBench&) {}},
        {"a rename written meanwhile",
         [](SnapshotBench& bench) {
             // Changes the name alone on a fresh copy of the stored run. The final record was made
             // before this and still carries the earlier name, so the save that follows meets a
             // stored run that has moved on.
             RunRecord renamed = bench.stored();
             renamed.name = "Renamed";
             ASSERT_TRUE(bench.storage->saveRun(toJson(renamed)).has_value());
         }},
    };
    for (const auto& planCase : planCases()) {
        for (const auto& write : writes) {
            SCOPED_TRACE(std::string(planCase.what) + ", " + write.what);
            const engine::Plan plan = planCase.plan();
            const auto stores = [&](bool onPool) {
                SnapshotBench bench(onPool ? "final-on-pool" : "final-on-core");
                bench.storeRun();
                RunRecord record = finalRecordOf(bench, plan);
                RunSnapshots snapshots;
                if (onPool) {
                    // The encoding has to finish before meanwhile runs. That way the rename falls
                    // between the making of the text and its write, which is the gap this case is
                    // about.
                    auto text = fakes::runAsync([&](auto) { return RunSnapshots::encodeFinal(bench.encoder, record); });
                    write.meanwhile(bench);
                    snapshots.saveFinal(*bench.storage, record, std::move(text));
                } else {
                    write.meanwhile(bench);
                    snapshots.saveFinal(*bench.storage, record);
                }
                // The snapshots' own idea of the latest record must match what storage holds after
                // the save, on both paths.
                const Json latest = toJson(*snapshots.latest(*bench.storage, "r1", "[test]"));
                EXPECT_EQ(latest, toJson(bench.stored()));
                // The lambda's deduced return type is a value, so the JSON is copied out before
                // the bench goes out of scope.
                return **bench.storage->getRun(Json("r1"));
            };
            // The reference is checked on its own first: equality alone would also hold if neither
            // path had stored the final record.
            const Json onCore = stores(false);
            EXPECT_EQ(onCore.at("status"), "complete");
            EXPECT_EQ(onCore.at("plan").at("tasks").size(), plan.tasks.size());
            EXPECT_EQ(stores(true), onCore);
        }
    }
}

TEST(RunEncodingsOnPool, TheCoreThreadAnswersAPostedJobWhileTheFinalRecordsTextIsMade)
{
    SnapshotBench bench("final-answers");
    bench.storeRun();
    const RunRecord record = finalRecordOf(bench, fanOutPlan("Write a tagline" + attachmentBlock(2048), 20, false));
    std::vector<std::string> order;
    auto text = fakes::runAsync([&](auto executor) -> asio::awaitable<Result<storage::EncodedRecord>> {
        asio::post(executor, [&] { order.push_back("core answered"); });
        auto encoding = RunSnapshots::encodeFinal(bench.encoder, record);
        auto made = co_await std::move(encoding);
        order.push_back("text made");
        co_return made;
    });
    EXPECT_EQ(order, (std::vector<std::string>{"core answered", "text made"}));
    ASSERT_TRUE(text.has_value());
    // Compares the encoded text itself with a direct encoding of the same record, so a difference
    // in key order or number format would show as well as one in content.
    EXPECT_EQ(text->text, storage::encodeRecord(storage::Store::Runs, toJson(record))->text);
}

TEST(RunEncodingsOnPool, ASnapshotKeepingTheLiveViewsPlanStoresWhatItsOwnConversionStored)
{
    for (const auto& c : planCases()) {
        SCOPED_TRACE(c.what);
        const engine::Plan plan = c.plan();
        engine::TaskStateMap states;
        for (const auto& task : plan.tasks)
            states.emplace_back(task->task_id, engine::TaskState{engine::TaskStatus::Running, 0, task->execution.agent_role, {}});
        engine::Blackboard blackboard;
        // Both runs build a feed and offer it the same view, so the only difference between them
        // is the last argument of persist: the feed's plan, or null to make the snapshot convert
        // the plan itself.
        const auto stores = [&](bool keepsTheFeeds) {
            SnapshotBench bench(keepsTheFeeds ? "snapshot-feeds-plan" : "snapshot-own-plan");
            bench.storeRun();
            asio::io_context live;
            // The feed gets an io_context of its own, which nothing runs until live.run() below.
            // The plan must therefore be there straight after offer, without the loop having
            // turned.
            engine::LiveViewFeed feed(live.get_executor(), "r1", [](const Json&) {});
            feed.offer(engine::LiveRunView{"r1", &plan, states, &blackboard, {}, 7});
            EXPECT_EQ(*feed.plan(), engine::toJson(plan));
            RunSnapshots snapshots;
            snapshots.persist(*bench.writer, "r1", plan, 7, states, blackboard, "the prompt", 200,
                              keepsTheFeeds ? feed.plan() : nullptr);
            // The writer has to settle before the run is read back. The feed is then flushed and
            // its loop run until no work is left, while the plan and states it was offered are
            // still alive.
            bench.settle();
            feed.flush();
            live.run();
            return **bench.storage->getRun(Json("r1"));
        };
        const Json own = stores(false);
        EXPECT_EQ(own.at("plan"), engine::toJson(plan));
        EXPECT_EQ(stores(true), own);
    }
}

} // namespace
} // namespace zornes::runs
