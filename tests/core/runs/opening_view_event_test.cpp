// The live view a send opens its run with, through the real "runs.send": it
// comes after the record's "executing" and before the run's progress, shows
// every planned task queued with its brief, and is the view the screen was
// always given of that plan, for a fan-out with and without an attachment
// block, the writer and the tool path.
#include "lifecycle_harness.hpp"
#include "opening_view_reference.hpp"

#include "core/foundation/base64.hpp"
#include "fakes/fake_provider.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zornes::runs {
namespace {

using testing::CoreEvent;
using testing::LifecycleHarness;
using testing::expectedOpeningView;

Json textFile(const std::string& name, const std::string& text)
{
    return Json{{"name", name}, {"mimeType", "text/plain"}, {"data", base64Encode(std::vector<uint8_t>(text.begin(), text.end()))}};
}

TEST(OpeningViewEvent, TheSendOpensItsRunWithEveryPlannedTaskQueuedBetweenTheRecordAndTheProgress)
{
    struct Case {
        const char* what;
        const char* prompt;
        Json options;
        /// The last planned task, and a text its brief holds.
        const char* lastTask;
        std::string shows;
    };
    const std::string notes = "Opening hours: seven to three, " + std::string(2000, 'n');
    const std::vector<Case> cases = {
        {"fan-out", "Write three taglines for a corner bakery", Json{{"variantCount", 3}}, "task-variant-003", "corner bakery"},
        {"fan-out with an attachment block", "Write three taglines for a corner bakery",
         Json{{"variantCount", 3}, {"attachments", Json::array({textFile("notes.txt", notes)})}}, "task-variant-003", notes},
        {"writer", "Edit this paragraph about the corner bakery", Json{{"workflowMode", "writer"}}, "task-edit-001",
         "BODY OF WORK"},
        {"tool path", "Convert these notes into a zip file", Json::object(), "task-exec-001", "Convert these notes"},
    };
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("opening-view"));
    ASSERT_TRUE(harness.call("settings.zorne.patch", Json{{"maxGenerations", 0}}).has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t from = harness.events().size();
        const std::string runId = harness.send(c.prompt, c.options);
        ASSERT_FALSE(runId.empty());
        EXPECT_NE(harness.waitForEnd(runId, from), "");
        const std::vector<CoreEvent> events = harness.events();
        std::vector<std::string> order;
        const Json* opening = nullptr;
        for (std::size_t i = from; i < events.size(); ++i) {
            const CoreEvent& event = events[i];
            if (!event.data.is_object() || event.data.value("runId", "") != runId)
                continue;
            if (event.name == "runs.updated" && order.empty())
                order.push_back("executing: " + event.data.value("status", ""));
            if (event.name == "runs.live" && !opening) {
                opening = &event.data;
                order.push_back("opening view");
            }
            if (event.name == "runs.progress" && order.size() == 2)
                order.push_back("progress");
        }
        EXPECT_EQ(order, (std::vector<std::string>{"executing: executing", "opening view", "progress"}));
        ASSERT_NE(opening, nullptr);
        ASSERT_TRUE(opening->contains("view"));
        const Json& view = opening->at("view");
        const engine::Plan plan = engine::planFromJson(view.at("plan"));
        EXPECT_EQ(view, expectedOpeningView(plan));
        EXPECT_EQ(plan.run_id, runId);
        ASSERT_FALSE(plan.tasks.empty());
        EXPECT_EQ(plan.tasks.back()->task_id, c.lastTask);
        EXPECT_NE(plan.tasks.back()->description.find(c.shows), std::string::npos);
        for (const auto& [id, state] : view.at("taskStates").items())
            EXPECT_EQ(state.at("status"), "queued") << id;
    }
}

} // namespace
} // namespace zornes::runs
