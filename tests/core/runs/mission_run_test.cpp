// Missions and scheduled runs through the real send handler and run driver,
// against the loopback fake provider.
#include "lifecycle_harness.hpp"

#include <gtest/gtest.h>

namespace zornes::runs {
namespace {

using testing::CoreEvent;
using testing::LifecycleHarness;

// Gives the first mission that "missions.list" returns, or a null Json when the call fails or the
// list is empty. A failed call also marks the test as failed without leaving it, so callers check
// is_object() before reading fields; the refusal test below takes the null as its passing result.
Json storedMission(LifecycleHarness& harness)
{
    auto listed = harness.call("missions.list");
    EXPECT_TRUE(listed.has_value());
    if (!listed.has_value() || listed->at("missions").empty())
        return Json();
    return listed->at("missions")[0];
}

// Drives a mission into its 0.2 dollar budget and reads the outcome from four places: the stored
// mission, the "mission.progress" events, "missions.active" and the run's own telemetry. The run
// ends "complete" while the mission ends "budget_reached", so the two statuses must stay separate.
TEST(MissionRun, AMissionOfTwoGenerationsStopsOnItsBudget)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("mission-budget"));
    ASSERT_TRUE(harness.call("settings.zorne.patch", Json{{"maxGenerations", 2}}).has_value());
    std::string runId = harness.send("Write two slogans for a bike shop",
                                     Json{{"variantCount", 2}, {"mission", {{"budgetUsd", 0.2}, {"name", "Slogans"}}}});
    // The run settles with the work done, whatever stopped the mission.
    EXPECT_EQ(harness.waitForEnd(runId), "complete");
    Json mission = storedMission(harness);
    ASSERT_TRUE(mission.is_object());
    EXPECT_EQ(mission.at("name"), "Slogans");
    EXPECT_EQ(mission.at("status"), "budget_reached");
    EXPECT_EQ(mission.at("stopReason"), "budget_reached");
    EXPECT_EQ(mission.at("maxGenerations"), 2);
    EXPECT_EQ(mission.at("budgetUsd"), 0.2);
    // However many generations were made, they belong to the one run that was sent, so the list
    // holds a single id.
    EXPECT_EQ(mission.at("run_ids"), Json::array({runId}));
    const Json& spend = mission.at("spend");
    EXPECT_GT(spend.at("calls").get<int64_t>(), 0);
    // The budget is an upper bound: spending exactly 0.2 still passes, 0.21 would not.
    EXPECT_LE(spend.at("spentUsd").get<double>(), 0.2);
    EXPECT_FALSE(mission.at("generations").empty());
    // The ids of the merge and synthesis steps must not appear as a champion's task. An empty
    // champion list passes this loop, since the test asks for none.
    for (const Json& champion : mission.at("champions")) {
        EXPECT_NE(champion.at("task_id"), "__merge__");
        EXPECT_NE(champion.at("task_id"), "__synthesis__");
    }
    // Running reports carry no champion count; the final one does.
    std::vector<Json> reports;
    for (const CoreEvent& event : harness.events())
        if (event.name == "mission.progress")
            reports.push_back(event.data);
    // Has to be an ASSERT: front() and back() below are undefined on an empty vector, and with a
    // single report both would be the same one.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_FALSE(reports.front().contains("championCount"));
    EXPECT_EQ(reports.front().at("status"), "running");
    EXPECT_TRUE(reports.back().contains("championCount"));
    EXPECT_EQ(reports.back().at("status"), "budget_reached");
    // Once the mission has ended the answer still has its "mission" key, but with null in it.
    EXPECT_EQ(harness.call("missions.active")->at("mission"), nullptr);
    Json run = harness.stored(runId).at("run");
    EXPECT_EQ(run.at("telemetry").at("budget").at("hit"), true);
}

// With 50 dollars to spend and maxGenerations at 0, the mission ends by reaching its target after
// one generation, numbered 1 and tied to the sent run. No name is sent, so the stored one is the
// default, "Overnight mission".
TEST(MissionRun, AMissionWithRoomToSpareCompletesWithOneRollUp)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("mission-complete"));
    ASSERT_TRUE(harness.call("settings.zorne.patch", Json{{"maxGenerations", 0}}).has_value());
    std::string runId = harness.send("Write two slogans for a bike shop", Json{{"mission", {{"budgetUsd", 50}}}});
    EXPECT_EQ(harness.waitForEnd(runId), "complete");
    Json mission = storedMission(harness);
    ASSERT_TRUE(mission.is_object());
    EXPECT_EQ(mission.at("name"), "Overnight mission");
    EXPECT_EQ(mission.at("status"), "completed");
    EXPECT_EQ(mission.at("stopReason"), "target_reached");
    ASSERT_EQ(mission.at("generations").size(), 1u);
    EXPECT_EQ(mission.at("generations")[0].at("generation"), 1);
    EXPECT_EQ(mission.at("generations")[0].at("run_id"), runId);
}

TEST(MissionRun, AMissionBudgetThatIsNotPositiveIsRefused)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("mission-refused"));
    // Zero is the edge of the rule and is refused just as -3 is. The trace names the budget of the
    // round that failed.
    for (double budget : {0.0, -3.0}) {
        SCOPED_TRACE(budget);
        auto sent = harness.call("runs.send", Json{{"prompt", "Write a haiku"}, {"options", {{"mission", {{"budgetUsd", budget}}}}}});
        ASSERT_TRUE(sent.has_error());
        EXPECT_EQ(sent.error().message, "A mission needs a budget above $0 — enter a positive amount in US dollars.");
    }
    // Checked after both refusals: neither may leave a mission record behind.
    EXPECT_FALSE(storedMission(harness).is_object());
}

// Follows a schedule from a finished source run through "schedules.runNow" to the end of the run
// it starts, then checks the links both ways: the run names its schedule and source run, and the
// schedule counts the run and holds its id.
TEST(ScheduledRun, RunNowStartsABackgroundRunNamedAfterTheScheduleAndRecordsItsEnd)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("scheduled-run"));
    std::string sourceRunId = harness.send("Write two slogans for a bike shop");
    ASSERT_EQ(harness.waitForEnd(sourceRunId), "complete");
    auto created = harness.call("schedules.create", Json{{"source_run_id", sourceRunId},
                                                          {"source_prompt", "Write two slogans for a bike shop"},
                                                          {"name", "Weekly slogans"},
                                                          {"timezone", "Europe/Berlin"},
                                                          {"recurrence", {{"kind", "weekly"}, {"days_of_week", {1}}}}});
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const std::string scheduleId = created->at("schedule_id");
    auto started = harness.call("schedules.runNow", Json{{"scheduleId", scheduleId}});
    ASSERT_TRUE(started.has_value()) << started.error().message;
    // Checked first because converting a null or a number to std::string would throw instead of
    // failing with a clear message.
    ASSERT_TRUE(started->at("runId").is_string());
    const std::string runId = started->at("runId");
    EXPECT_EQ(harness.waitForEnd(runId), "complete");
    Json run = harness.stored(runId).at("run");
    EXPECT_EQ(run.at("name"), "Scheduled: Weekly slogans");
    EXPECT_EQ(run.at("scheduled_from_id"), scheduleId);
    EXPECT_EQ(run.at("scheduled_source_run_id"), sourceRunId);
    EXPECT_TRUE(run.at("scheduled_occurrence_at").is_number());
    // The schedule's record of the result is awaited apart from the run's end, through an event
    // that lists this schedule with last_status "complete". Reading the list straight after
    // waitForEnd could come before that update.
    harness.waitFor([&](const CoreEvent& event) {
        if (event.name != "schedules.changed")
            return false;
        for (const Json& schedule : event.data.at("schedules"))
            if (schedule.at("schedule_id") == scheduleId && schedule.value("last_status", "") == "complete")
                return true;
        return false;
    });
    Json listed = harness.call("schedules.list")->at("schedules");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("run_count"), 1);
    EXPECT_EQ(listed[0].at("last_run_id"), runId);
}

} // namespace
} // namespace zornes::runs
