// The live view reaches the page a frame at a time, as changes.
#include "core/runs/live_view_feed.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

namespace zornes::runs {
namespace {

using namespace std::chrono_literals;

// Builds a view in which three things can vary: the text streaming for task a, the state of task
// b, and whether b's artifact is present. An empty stream leaves the streamingArtifacts field out
// altogether.
Json view(const std::string& stream, const std::string& stateOfB, bool withArtifact)
{
    Json v{{"run_id", "run-1"},
           {"plan", {{"tasks", Json::array({{{"task_id", "a"}}, {{"task_id", "b"}}})}}},
           {"taskStates", {{"a", {{"status", "running"}}}, {"b", {{"status", stateOfB}}}}},
           {"blackboard", Json::object()}};
    if (withArtifact)
        v["blackboard"]["b"] = {{"id", "art-b"}, {"task_id", "b"}, {"content", "done text"}};
    if (!stream.empty())
        v["streamingArtifacts"] = {{"a", stream}};
    return v;
}

/// What the page does with a change event, written once more here to check that nothing is lost.
Json applied(Json base, const Json& changes)
{
    if (changes.contains("plan"))
        base["plan"] = changes.at("plan");
    // Entries are merged by key and each named value is replaced whole, so a change must carry the
    // full state of a task and not just the field that differs.
    for (const char* field : {"taskStates", "blackboard"})
        if (changes.contains(field))
            for (const auto& [key, value] : changes.at(field).items())
                base[field][key] = value;
    if (changes.contains("blackboardRemoved"))
        for (const auto& key : changes.at("blackboardRemoved"))
            base["blackboard"].erase(key.get<std::string>());
    // Streams are edited in a separate object: appended text first, then replaced text, then ended
    // streams. An append to an unknown stream starts from empty text.
    Json streams = base.value("streamingArtifacts", Json::object());
    if (changes.contains("streamAppend"))
        for (const auto& [id, text] : changes.at("streamAppend").items())
            streams[id] = streams.value(id, "") + text.get<std::string>();
    if (changes.contains("streamSet"))
        for (const auto& [id, text] : changes.at("streamSet").items())
            streams[id] = text;
    if (changes.contains("streamEnded"))
        for (const auto& id : changes.at("streamEnded"))
            streams.erase(id.get<std::string>());
    // The field is put back only when a stream is left, matching view(), which omits it when
    // empty. An empty object here would make the comparisons fail.
    base.erase("streamingArtifacts");
    if (!streams.empty())
        base["streamingArtifacts"] = streams;
    return base;
}

TEST(LiveViewFeed, ManyUpdatesWithinOneFrameMakeOneEventThatLeadsToTheLastState)
{
    boost::asio::io_context io;
    std::vector<Json> events;
    LiveViewFeed feed(io.get_executor(), "run-1", [&](const Json& event) { events.push_back(event); }, 16ms);

    feed.offer(view("Hel", "queued", false));
    // The feed's timer is served by this call, which returns once no work is left, so the frame
    // has passed and its event is in `events`.
    io.run();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("runId"), "run-1");
    EXPECT_EQ(events[0].at("view"), view("Hel", "queued", false)) << "the first event carries the whole view";

    // Pieces stream, task b finishes and its artifact lands, all within one frame.
    io.restart();
    std::string text = "Hel";
    // With the final offer after the loop this makes five updates in one frame. The text grows
    // from the sent "Hel" to "Hello, world!", so the single event must append "lo, world!" and
    // leave out the states in between.
    for (const char* piece : {"lo", ", ", "wor", "ld"}) {
        text += piece;
        feed.offer(view(text, "running", false));
    }
    feed.offer(view(text + "!", "done", true));
    io.run();
    ASSERT_EQ(events.size(), 2u);
    const Json& changes = events[1].at("changes");
    EXPECT_FALSE(events[1].contains("view"));
    EXPECT_EQ(changes.at("streamAppend"), (Json{{"a", "lo, world!"}}));
    EXPECT_EQ(changes.at("taskStates"), (Json{{"b", {{"status", "done"}}}})) << "task a did not change";
    EXPECT_EQ(changes.at("blackboard").size(), 1u);
    EXPECT_FALSE(changes.contains("plan"));
    // Applying the changes to the view sent first must give the last one offered, which shows that
    // merging the updates lost nothing.
    EXPECT_EQ(applied(view("Hel", "queued", false), changes), view("Hello, world!", "done", true));
}

TEST(LiveViewFeed, AFlushSendsThePendingStateAtOnceAndNothingTwice)
{
    boost::asio::io_context io;
    std::vector<Json> events;
    // The frame is far longer than the test needs and the context is not run until the end, so the
    // events before that can come only from the flushes.
    LiveViewFeed feed(io.get_executor(), "run-1", [&](const Json& event) { events.push_back(event); }, 10s);
    feed.offer(view("a", "queued", false));
    feed.flush();
    ASSERT_EQ(events.size(), 1u) << "the flush did not wait for the frame";
    feed.offer(view("ab", "queued", false));
    feed.flush();
    feed.flush();
    ASSERT_EQ(events.size(), 2u);
    // The change is measured against the view already sent: from "a" to "ab" it is the appended
    // "b". The extra flush had nothing new and so added no event.
    EXPECT_EQ(events[1].at("changes"), (Json{{"streamAppend", {{"a", "b"}}}}));
    // The same view again sends nothing; the frame timers end with the flushes.
    feed.offer(view("ab", "queued", false));
    feed.flush();
    // Running the context now gives any timer still pending its chance to fire, and the count must
    // stay at two.
    io.run();
    EXPECT_EQ(events.size(), 2u);
}

// Checks the comparison on its own, without timers. Each case names the exact changes expected and
// is then applied to the sent view, so a change that is correct but incomplete fails as well.
TEST(LiveViewFeed, ChangesNameWhatDiffersAndNothingElse)
{
    struct Case {
        const char* name;
        Json sent;
        Json latest;
        Json expected;
    };
    Json planTwo = view("", "queued", false);
    planTwo["plan"]["tasks"].push_back({{"task_id", "c"}});
    // A stream is appended to only when the new text continues the sent one. "Hello" followed by
    // "Bye" does not, and a stream that starts has nothing to continue, so both expect streamSet.
    const std::vector<Case> cases = {
        {"nothing changed", view("x", "queued", true), view("x", "queued", true), Json::object()},
        {"a stream that starts", view("", "queued", false), view("He", "queued", false),
         Json{{"streamSet", {{"a", "He"}}}}},
        {"a stream reset to other text", view("Hello", "queued", false), view("Bye", "queued", false),
         Json{{"streamSet", {{"a", "Bye"}}}}},
        {"a stream that ends", view("Hello", "queued", false), view("", "queued", false),
         Json{{"streamEnded", {"a"}}}},
        {"an entry removed", view("", "queued", true), view("", "queued", false), Json{{"blackboardRemoved", {"b"}}}},
        {"a task appended to the plan", view("", "queued", false), planTwo, Json{{"plan", planTwo.at("plan")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json changes = liveViewChanges(c.sent, c.latest);
        EXPECT_EQ(changes, c.expected);
        EXPECT_EQ(applied(c.sent, changes), c.latest);
    }
}

} // namespace
} // namespace zornes::runs
