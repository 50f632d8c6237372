// The live view reaches the page a frame at a time, as changes.
#include "core/engine/live_view_feed.hpp"

#include "live_changes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zornes::engine {
namespace {

using namespace std::chrono_literals;

/// A run of tasks a and b whose live pieces the test changes between offers.
struct LiveRun {
    Plan plan;
    uint64_t planRevision = 1;
    TaskStateMap states;
    Blackboard board;
    std::vector<std::pair<std::string, std::string>> streams;

    LiveRun()
    {
        plan.run_id = "run-1";
        for (const char* id : {"a", "b"}) {
            auto task = std::make_shared<TaskSpec>();
            task->task_id = id;
            plan.tasks.push_back(task);
            states.push_back({id, TaskState{}});
        }
        states[0].second.status = TaskStatus::Running;
    }
    void stream(const std::string& text)
    {
        streams.clear();
        if (!text.empty())
            streams.push_back({"a", text});
    }
    void finishB()
    {
        states[1].second.status = TaskStatus::Done;
        board.set("b", Artifact{.id = "art-b", .task_id = "b", .content = "done text"});
    }
    LiveRunView view() const { return {"run-1", &plan, states, &board, streams, planRevision}; }
    Json json() const { return toJson(view()); }
};

TEST(LiveViewFeed, ManyUpdatesWithinOneFrameMakeOneEventThatLeadsToTheLastState)
{
    boost::asio::io_context io;
    std::vector<Json> events;
    LiveViewFeed feed(io.get_executor(), "run-1", [&](const Json& event) { events.push_back(event); }, 16ms);

    LiveRun run;
    run.stream("Hel");
    const Json first = run.json();
    feed.offer(run.view());
    io.run();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("runId"), "run-1");
    EXPECT_EQ(events[0].at("view"), first) << "the first event carries the whole view";

    // Pieces stream, task b finishes and its artifact lands, all within one frame.
    io.restart();
    std::string text = "Hel";
    for (const char* piece : {"lo", ", ", "wor", "ld"}) {
        text += piece;
        run.stream(text);
        feed.offer(run.view());
    }
    run.finishB();
    run.stream(text + "!");
    feed.offer(run.view());
    io.run();
    ASSERT_EQ(events.size(), 2u);
    const Json& changes = events[1].at("changes");
    EXPECT_FALSE(events[1].contains("view"));
    EXPECT_EQ(changes.at("streamAppend"), (Json{{"a", "lo, world!"}}));
    EXPECT_EQ(changes.at("taskStates").size(), 1u) << "task a did not change";
    EXPECT_EQ(changes.at("blackboard").size(), 1u);
    EXPECT_FALSE(changes.contains("plan"));
    EXPECT_EQ(applied(first, changes), run.json());
    EXPECT_EQ(feed.latestView(), run.json());
}

TEST(LiveViewFeed, AFlushSendsThePendingStateAtOnceAndNothingTwice)
{
    boost::asio::io_context io;
    std::vector<Json> events;
    LiveViewFeed feed(io.get_executor(), "run-1", [&](const Json& event) { events.push_back(event); }, 10s);
    LiveRun run;
    run.stream("a");
    feed.offer(run.view());
    feed.flush();
    ASSERT_EQ(events.size(), 1u) << "the flush did not wait for the frame";
    run.stream("ab");
    feed.offer(run.view());
    feed.flush();
    feed.flush();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].at("changes"), (Json{{"streamAppend", {{"a", "b"}}}}));
    // The same view again sends nothing; the frame timers end with the flushes.
    feed.offer(run.view());
    feed.flush();
    io.run();
    EXPECT_EQ(events.size(), 2u);
}

TEST(LiveViewFeed, ChangesNameWhatDiffersAndNothingElse)
{
    struct Case {
        const char* name;
        std::function<void(LiveRun&)> before;
        std::function<void(LiveRun&)> change;
        std::function<Json(const LiveRun&)> expected;
    };
    auto nothing = [](LiveRun&) {};
    const std::vector<Case> cases = {
        {"nothing changed", [](LiveRun& r) { r.stream("x"); r.finishB(); }, nothing,
         [](const LiveRun&) { return Json::object(); }},
        {"a stream that starts", nothing, [](LiveRun& r) { r.stream("He"); },
         [](const LiveRun&) { return Json{{"streamSet", {{"a", "He"}}}}; }},
        {"a stream reset to other text", [](LiveRun& r) { r.stream("Hello"); }, [](LiveRun& r) { r.stream("Bye"); },
         [](const LiveRun&) { return Json{{"streamSet", {{"a", "Bye"}}}}; }},
        {"a stream that ends", [](LiveRun& r) { r.stream("Hello"); }, [](LiveRun& r) { r.stream(""); },
         [](const LiveRun&) { return Json{{"streamEnded", {"a"}}}; }},
        {"an entry removed", [](LiveRun& r) { r.finishB(); }, [](LiveRun& r) { r.board.erase("b"); },
         [](const LiveRun&) { return Json{{"blackboardRemoved", {"b"}}}; }},
        {"an entry edited in place", [](LiveRun& r) { r.finishB(); },
         [](LiveRun& r) { r.board.find("b")->content = "edited"; },
         [](const LiveRun& r) { return Json{{"blackboard", {{"b", r.json().at("blackboard").at("b")}}}}; }},
        {"an entry looked at but not changed", [](LiveRun& r) { r.finishB(); }, [](LiveRun& r) { r.board.find("b"); },
         [](const LiveRun&) { return Json::object(); }},
        {"a task appended to the plan", nothing,
         [](LiveRun& r) {
             auto task = std::make_shared<TaskSpec>();
             task->task_id = "c";
             r.plan.tasks.push_back(task);
             ++r.planRevision;
         },
         [](const LiveRun& r) { return Json{{"plan", r.json().at("plan")}}; }},
        {"a plan untracked by its sender", nothing,
         [](LiveRun& r) {
             r.plan.tasks[0]->title = "retitled";
             r.planRevision = 0;
         },
         [](const LiveRun& r) { return Json{{"plan", r.json().at("plan")}}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context io;
        std::vector<Json> events;
        LiveViewFeed feed(io.get_executor(), "run-1", [&](const Json& event) { events.push_back(event); }, 10s);
        LiveRun run;
        c.before(run);
        const Json sent = run.json();
        feed.offer(run.view());
        feed.flush();
        c.change(run);
        feed.offer(run.view());
        feed.flush();
        io.run();
        const Json changes = events.size() > 1 ? events[1].at("changes") : Json::object();
        EXPECT_EQ(changes, c.expected(run));
        EXPECT_EQ(applied(sent, changes), run.json());
    }
}

TEST(LiveViewFeed, OnlyWhatTheEngineMarkedChangedIsConvertedAgain)
{
    boost::asio::io_context io;
    std::vector<Json> events;
    LiveViewFeed feed(io.get_executor(), "run-1", [&](const Json& event) { events.push_back(event); }, 10s);
    LiveRun run;
    run.finishB();
    feed.offer(run.view());
    feed.flush();
    // A plan whose revision did not move, and an entry whose revision did not move, are taken as they were:
    // the feed reads neither again, so a silent edit stays unseen until the revision moves.
    run.plan.tasks[0]->title = "retitled without a new revision";
    run.board.set("c", Artifact{.id = "art-c", .task_id = "c", .content = "new"});
    feed.offer(run.view());
    feed.flush();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].at("changes"), (Json{{"blackboard", {{"c", run.json().at("blackboard").at("c")}}}}));
    ++run.planRevision;
    feed.offer(run.view());
    feed.flush();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].at("changes"), (Json{{"plan", run.json().at("plan")}}));
    // Another blackboard (the next generation of a mission) is read whole once.
    Blackboard next;
    next.set("b", *run.board.get("b"));
    run.board = next;
    feed.offer(run.view());
    feed.flush();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].at("changes"), (Json{{"blackboardRemoved", {"c"}}}));
    io.run();
}

TEST(Blackboard, RevisionsMoveWithEveryPossibleChangeAndACopyIsAnotherBoard)
{
    Blackboard board;
    board.set("a", Artifact{.id = "x"});
    board.set("b", Artifact{.id = "y"});
    const uint64_t a = board.revisionAt(0);
    const uint64_t b = board.revisionAt(1);
    EXPECT_NE(a, b);
    (void)board.get("a");
    EXPECT_EQ(board.revisionAt(0), a) << "a read is no change";
    board.find("a");
    EXPECT_GT(board.revisionAt(0), b) << "mutable access counts as a change";
    board.set("b", Artifact{.id = "z"});
    EXPECT_GT(board.revisionAt(1), board.revisionAt(0));
    board.erase("a");
    EXPECT_EQ(board.entries().front().first, "b");
    EXPECT_GT(board.revisionAt(0), b);
    Blackboard copy = board;
    EXPECT_NE(copy.instance(), board.instance());
    Blackboard assigned;
    const uint64_t before = assigned.instance();
    assigned = board;
    EXPECT_NE(assigned.instance(), before);
    EXPECT_NE(assigned.instance(), board.instance());
}

} // namespace
} // namespace zornes::engine
