/*
 * Drives the scheduler by hand through ticks at chosen times and checks which runs start and what
 * is stored about them. The fixture replaces the clock, the random source and the replay, while
 * the database is real, so assertions read back what was saved. A tick marks missed occurrences,
 * fires or queues due ones and arms a drain that starts one queued occurrence; the replay then
 * reports a run id, a busy app or an exception. Time moves only when a test sets it, so the order
 * of ticks and the gaps between them are part of each case.
 */
#include "core/schedules/recurrence.hpp"
#include "core/schedules/schedule_services.hpp"
#include "core/schedules/scheduler.hpp"

#include "core/foundation/result.hpp"
#include "core/foundation/storage/storage_test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace zornes::schedules {
namespace {

namespace asio = boost::asio;

// Schedule times are epoch milliseconds, so these units can be added to them directly.
constexpr int64_t MINUTE = 60'000;
constexpr int64_t HOUR = 60 * MINUTE;
constexpr int64_t DAY = 24 * HOUR;

// Written in UTC so that the expected times do not depend on the zone of the machine running the
// tests.
int64_t utc(int year, unsigned month, unsigned day, int hour, int minute)
{
    return wallTimeToInstant(year, month, day, hour, minute, "UTC");
}

/// A scheduler over a real database, an injected clock and a replay that starts a "run"
/// unless one is in flight, as the run lifecycle's does.
struct Fixture {
    // Declaration order matters from here on: storage opens the folder, and the scheduler takes
    // the executor, the storage and the sources, so each must be built before it and destroyed
    // after it.
    storage::testing::TempFolder folder;
    storage::StorageService storage{folder.path()};
    asio::io_context io;
    int64_t clock = utc(2026, 6, 1, 8, 0);
    double seed = 0;
    // Both lambdas read this fixture's members, so a test moves time by assigning `clock`. The
    // second yields a fixed sequence in [0, 1), 0.137, 0.274 and so on, which makes runs
    // repeatable.
    Sources sources{[this] { return clock; }, [this] { seed = std::fmod(seed + 0.137, 1.0); return seed; }};
    Scheduler scheduler{io.get_executor(), storage, sources};
    // Read by the scheduler through setIsBusy and by replay() itself, so both agree on whether a
    // run is in flight.
    bool busy = false;
    /// A started run makes the app busy, as a real run does.
    bool runsStayInFlight = false;
    bool replayThrows = false;
    /// What happens while a run is being started (the person acting, planning taking time).
    std::function<void()> duringReplay;
    // Requests that really started a run, in order; refused or failed ones are not added. Its size
    // also gives the run ids.
    std::vector<ScheduleReplayRequest> fired;
    std::vector<int> missedNotices;

    // The handlers capture `this`, so a Fixture must stay where it was built.
    Fixture()
    {
        scheduler.setIsBusy([this] { return busy; });
        scheduler.setMissedHandler([this](int count) { missedNotices.push_back(count); });
        scheduler.setReplay([this](ScheduleReplayRequest request) { return replay(std::move(request)); });
    }

    // The order of the steps matters. A failure or a busy app leaves no trace in `fired`.
    // duringReplay runs before the request is recorded, so what it does happens while the
    // scheduler still waits for the run id. The first request returns "run-1".
    asio::awaitable<std::optional<std::string>> replay(ScheduleReplayRequest request)
    {
        if (replayThrows)
            throw std::runtime_error("the provider is down");
        if (busy)
            co_return std::nullopt;
        if (duringReplay)
            duringReplay();
        fired.push_back(request);
        busy = runsStayInFlight;
        co_return "run-" + std::to_string(fired.size());
    }

    /// One tick at `now`, and the queue drain it arms.
    void tick(int64_t now)
    {
        // The clock is set first because the scheduler also reads it through its sources, and the
        // two must agree.
        clock = now;
        std::exception_ptr failure;
        // An exception inside the coroutine reaches the completion handler and is kept there, so
        // it can be rethrown to the test after the loop has emptied.
        asio::co_spawn(io, scheduler.tick(now), [&](std::exception_ptr e) { failure = e; });
        io.run();
        // Once run() has used up its work the context is stopped; without restart() the next tick
        // would return without doing anything.
        io.restart();
        if (failure)
            std::rethrow_exception(failure);
    }

    // Creates a daily schedule starting at the current clock. `replay` carries the policies, and
    // `extra` is merged over the recurrence, for example to add max_runs. The result is the record
    // as created; later changes are seen through stored().
    Json daily(const std::string& time, Json replay = Json::object(), Json extra = Json::object())
    {
        Json rec = {{"kind", "daily"}, {"start_at", clock}, {"time_of_day", time}};
        rec.update(extra);
        return scheduler.createSchedule(Json{{"source_run_id", "run-src"},
                                             {"source_prompt", "Summarise the week's papers"},
                                             {"timezone", "UTC"},
                                             {"recurrence", rec},
                                             {"replay", replay}});
    }

    // Reads the record afresh from the database. A failed read or an absent schedule gives a null
    // Json, on which at() throws, so a test cannot pass on a missing record.
    Json stored(const Json& schedule)
    {
        auto found = storage.getSchedule(schedule.at("schedule_id"));
        return found.has_value() && *found ? **found : Json();
    }
};

TEST(Scheduler, CatchUpAfterTheMachineSleptFollowsThePolicy)
{
    struct Case {
        const char* policy;
        std::vector<int64_t> firedOccurrences;
    };
    // 09:00 on 1 June, an hour after the fixture's clock starts, so it is the first fire time.
    const int64_t day0 = utc(2026, 6, 1, 9, 0);
    const std::vector<Case> cases = {
        {"skip", {}},
        {"run_latest", {day0 + 3 * DAY}},
        {"run_all", {day0, day0 + DAY, day0 + 2 * DAY, day0 + 3 * DAY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        Fixture f;
        Json schedule = f.daily("09:00", Json{{"catchup_policy", c.policy}});
        ASSERT_EQ(schedule.at("next_run_at"), day0);
        // The machine slept from before the first fire time until three days later.
        const int64_t woke = day0 + 3 * DAY + HOUR;
        // The first tick comes on 4 June at 10:00, when the 09:00 runs of 1, 2, 3 and 4 June have
        // all passed. "run_latest" keeps the last of them, "run_all" keeps the four in order.
        f.tick(woke);
        // Marked missed; a policy that queued something has its first occurrence running after the drain.
        Json after = f.stored(schedule);
        EXPECT_EQ(after.at("last_status"), c.firedOccurrences.empty() ? "missed" : "running");
        // The fire time moves past all missed days to 5 June whatever the policy is, so catching
        // up goes through the queue alone.
        EXPECT_EQ(after.at("next_run_at"), day0 + 4 * DAY);
        // The notice says 1 although four occurrences passed: it counts the schedule once, not
        // each day.
        EXPECT_EQ(f.missedNotices, std::vector<int>{1});
        // One queued occurrence is fired per drain, each after a tick.
        for (int i = 0; i < 6; ++i)
            f.tick(woke + (i + 1) * 30'000);
        // occurrenceAt is the time the run was planned for, not the tick that started it, so the
        // four days can be told apart.
        std::vector<int64_t> occurrences;
        for (const auto& request : f.fired)
            occurrences.push_back(request.occurrenceAt);
        EXPECT_EQ(occurrences, c.firedOccurrences);
        EXPECT_EQ(f.stored(schedule).at("run_count"), static_cast<int64_t>(c.firedOccurrences.size()));
        EXPECT_EQ(f.missedNotices, std::vector<int>{1}) << "the notice is given once per start";
    }
}

TEST(Scheduler, SchedulesDueInOneIdleTickStartOneRunAndTheOthersFollowTheirPolicy)
{
    Fixture f;
    // Makes the first started run set `busy`, so the schedules handled after it in the same tick
    // find the app occupied.
    f.runsStayInFlight = true;
    Json first = f.daily("09:00");
    Json queuer = f.daily("09:00", Json{{"conflict_policy", "queue"}});
    Json skipper = f.daily("09:00");
    // Nothing is due yet. It gives the 09:00 tick a predecessor one minute earlier, as in an app
    // that has been open.
    f.tick(utc(2026, 6, 1, 8, 59));
    f.tick(utc(2026, 6, 1, 9, 0));
    ASSERT_EQ(f.fired.size(), 1u);
    EXPECT_EQ(f.fired[0].scheduleId, first.at("schedule_id").get<std::string>());
    EXPECT_EQ(f.stored(first).at("last_status"), "running");
    EXPECT_EQ(f.stored(first).at("last_run_id"), "run-1");
    // The first one's run is in flight: the later ones meet it as a conflict.
    EXPECT_EQ(f.stored(queuer).at("queued_occurrences"), Json::array({utc(2026, 6, 1, 9, 0)}));
    // No conflict_policy was given, so the occurrence is dropped: skipping is the default.
    EXPECT_EQ(f.stored(skipper).at("last_status"), "skipped");
    for (const Json& later : {queuer, skipper}) {
        // A queued or skipped occurrence is not a run, so the count stays 0, yet the fire time
        // moves to the next day and the 09:00 occurrence cannot come up twice.
        EXPECT_EQ(f.stored(later).at("run_count"), 0);
        EXPECT_EQ(f.stored(later).at("next_run_at"), utc(2026, 6, 2, 9, 0));
    }
    // Once the first run ended, the queued occurrence runs.
    f.busy = false;
    f.tick(utc(2026, 6, 1, 9, 1));
    ASSERT_EQ(f.fired.size(), 2u);
    EXPECT_EQ(f.fired[1].scheduleId, queuer.at("schedule_id").get<std::string>());
    // Started by the 09:01 tick, but the request keeps the planned 09:00.
    EXPECT_EQ(f.fired[1].occurrenceAt, utc(2026, 6, 1, 9, 0));
}

TEST(Scheduler, ATickThatWaitedOnARunIsNoAbsence)
{
    Fixture f;
    Json first = f.daily("09:00");
    Json second = f.daily("09:02");
    f.tick(utc(2026, 6, 1, 8, 59));
    // Starting the 09:00 run waits ten minutes on planning.
    f.duringReplay = [&f] { f.clock += 10 * MINUTE; };
    // The tick begins at 09:00 and ends with the clock at 09:10, passing the second schedule's
    // fire time on the way.
    f.tick(utc(2026, 6, 1, 9, 0));
    // Cleared, or the second run would push the clock on by another ten minutes.
    f.duringReplay = nullptr;
    ASSERT_EQ(f.fired.size(), 1u);
    // The app stayed open: the 09:02 occurrence fires late instead of counting as missed.
    f.tick(utc(2026, 6, 1, 9, 10) + 30'000);
    // At 09:10:30 the occurrence is eight and a half minutes late, but only thirty seconds have
    // gone by since the previous tick ended. The absence is therefore measured from the end of a
    // tick, not from its start.
    ASSERT_EQ(f.fired.size(), 2u);
    EXPECT_EQ(f.fired[1].scheduleId, second.at("schedule_id").get<std::string>());
    EXPECT_EQ(f.stored(second).at("last_status"), "running");
    EXPECT_TRUE(f.missedNotices.empty());
}

TEST(Scheduler, AScheduleWithAnUnknownZoneIsPausedWithTheReasonAndTheOthersFire)
{
    Fixture f;
    Json broken = f.daily("09:00");
    Json good = f.daily("09:00");
    // A zone this machine does not know, as an imported record may carry.
    broken["timezone"] = "Europe/Atlantis";
    // Saved straight to storage because createSchedule refuses an unknown zone. The scheduler
    // meets the record at its next tick.
    ASSERT_TRUE(f.storage.saveSchedule(broken).has_value());
    f.tick(utc(2026, 6, 1, 8, 59));
    for (int i = 0; i < 2; ++i)
        f.tick(utc(2026, 6, 1, 9, 0) + i * 30'000);
    // The broken schedule is handled within the tick: its error neither escapes f.tick(), which
    // would rethrow it, nor keeps the schedule after it from firing.
    ASSERT_EQ(f.fired.size(), 1u);
    EXPECT_EQ(f.fired[0].scheduleId, good.at("schedule_id").get<std::string>());
    Json after = f.stored(broken);
    EXPECT_EQ(after.at("last_status"), "error");
    EXPECT_EQ(after.at("last_error"), invalidTimeZoneText("Europe/Atlantis"));
    EXPECT_EQ(after.at("status"), "paused");
    EXPECT_EQ(after.at("enabled"), false);
    // Mending the zone gives it a fire time in the new zone again.
    Json mended = f.scheduler.updateSchedule(broken.at("schedule_id"), Json{{"timezone", "UTC"}, {"enabled", true}});
    EXPECT_EQ(mended.at("status"), "enabled");
    // The clock stands at 09:00:30 on 1 June, so that day's 09:00 has passed and the next one is
    // on 2 June.
    EXPECT_EQ(mended.at("next_run_at"), utc(2026, 6, 2, 9, 0));
}

TEST(Scheduler, ChangingOnlyTheZoneMovesTheNextFireTime)
{
    Fixture f;
    Json schedule = f.daily("09:00");
    ASSERT_EQ(schedule.at("next_run_at"), utc(2026, 6, 1, 9, 0));
    // The recurrence is not part of the edit, so the stored fire time has to be recomputed from
    // the old recurrence and the new zone. Kept as it was, it would fire at 05:00 in New York.
    Json moved = f.scheduler.updateSchedule(schedule.at("schedule_id"), Json{{"timezone", "America/New_York"}});
    // 09:00 in New York in June is 13:00 UTC.
    EXPECT_EQ(moved.at("next_run_at"), utc(2026, 6, 1, 13, 0));
    EXPECT_EQ(f.stored(schedule).at("next_run_at"), utc(2026, 6, 1, 13, 0));
}

TEST(Scheduler, AScheduleDeletedWhileItsRunStartsStaysDeleted)
{
    // The three ways a run can start: from a due tick, on request, and from the queue. Each waits
    // on the replay and writes to the schedule afterwards.
    enum class Path { Tick, RunNow, Drain };
    for (Path path : {Path::Tick, Path::RunNow, Path::Drain}) {
        SCOPED_TRACE(static_cast<int>(path));
        Fixture f;
        Json schedule = f.daily("09:00", Json{{"conflict_policy", "queue"}});
        const std::string id = schedule.at("schedule_id");
        f.tick(utc(2026, 6, 1, 8, 59));
        if (path == Path::Drain) {
            // The 09:00 occurrence meets a run in flight and waits in the queue.
            f.busy = true;
            f.tick(utc(2026, 6, 1, 9, 0));
            f.busy = false;
            ASSERT_EQ(f.stored(schedule).at("queued_occurrences").size(), 1u);
        }
        // Deletes the schedule while the scheduler waits for the replay. Saving the copy it held
        // from before the wait would create the record anew. `id` is captured by value, so the
        // handler does not depend on the local string.
        f.duringReplay = [&f, id] { f.scheduler.deleteSchedule(id); };
        if (path == Path::RunNow) {
            std::optional<std::string> runId;
            // The second handler argument is the coroutine's result. ASSERT_FALSE leaves only this
            // lambda, so on an exception runId stays empty and the check below fails as well.
            asio::co_spawn(f.io, f.scheduler.runNow(id), [&](std::exception_ptr e, std::optional<std::string> r) {
                ASSERT_FALSE(e);
                runId = r;
            });
            f.io.run();
            f.io.restart();
            // Deleting the schedule does not undo the run: it has started, and its id still
            // reaches the caller.
            EXPECT_EQ(runId, std::optional<std::string>("run-1"));
        } else {
            // On the Tick path this fires the 09:00 occurrence a minute late; on the Drain path it
            // empties the queue filled above.
            f.tick(utc(2026, 6, 1, 9, 1));
        }
        ASSERT_EQ(f.fired.size(), 1u);
        EXPECT_TRUE(f.scheduler.schedules().empty()) << "the deleted schedule came back";
    }
}

TEST(Scheduler, MaxRunsHoldsAgainstRunNowAndTheQueue)
{
    // Returns the exception instead of throwing it, so null means the run was accepted and a test
    // can check either outcome.
    auto runNow = [](Fixture& f, const std::string& id) {
        std::exception_ptr failure;
        asio::co_spawn(f.io, f.scheduler.runNow(id), [&](std::exception_ptr e, std::optional<std::string>) { failure = e; });
        f.io.run();
        f.io.restart();
        return failure;
    };
    {
        SCOPED_TRACE("run now, then the fire time");
        Fixture f;
        Json schedule = f.daily("09:00", Json::object(), Json{{"max_runs", 1}});
        const std::string id = schedule.at("schedule_id");
        EXPECT_FALSE(runNow(f, id));
        // The run on request uses up the limit of one, so the schedule ends before its first
        // planned time and the 09:00 tick finds nothing to fire.
        EXPECT_EQ(f.stored(schedule).at("status"), "ended");
        f.tick(utc(2026, 6, 1, 8, 59));
        f.tick(utc(2026, 6, 1, 9, 0));
        EXPECT_EQ(f.fired.size(), 1u);
        // A second Run now is refused with the reason and starts nothing.
        std::exception_ptr refused = runNow(f, id);
        ASSERT_TRUE(refused);
        try {
            std::rethrow_exception(refused);
        } catch (const CoreError& e) {
            // The schedule was created without a name, and the text shows its source prompt in
            // that place.
            EXPECT_STREQ(e.what(), "Schedule \"Summarise the week's papers\" has already made its 1 run.");
        }
        EXPECT_EQ(f.fired.size(), 1u);
        EXPECT_EQ(f.stored(schedule).at("run_count"), 1);
    }
    {
        SCOPED_TRACE("missed occurrences queued, then run now");
        Fixture f;
        // Four fire times have passed by 4 June at 10:00, but max_runs leaves room for two, so
        // run_all queues no more than that.
        Json schedule = f.daily("09:00", Json{{"catchup_policy", "run_all"}}, Json{{"max_runs", 2}});
        const int64_t woke = utc(2026, 6, 4, 10, 0);
        f.tick(woke);
        ASSERT_EQ(f.fired.size(), 1u) << "two occurrences queued, the first drained";
        // Taken as the second of two runs while an occurrence still waits in the queue. That one
        // must then be given up, or the later ticks would start a third.
        EXPECT_FALSE(runNow(f, schedule.at("schedule_id")));
        for (int i = 1; i < 4; ++i)
            f.tick(woke + i * 30'000);
        EXPECT_EQ(f.fired.size(), 2u);
        Json after = f.stored(schedule);
        EXPECT_EQ(after.at("run_count"), 2);
        EXPECT_EQ(after.at("status"), "ended");
    }
    {
        SCOPED_TRACE("an occurrence queued behind a run, then the next day");
        Fixture f;
        Json schedule = f.daily("09:00", Json{{"conflict_policy", "queue"}}, Json{{"max_runs", 1}});
        f.tick(utc(2026, 6, 1, 8, 59));
        f.busy = true;
        // The occurrence is queued without counting as a run; the limit is reached only when the
        // 09:01 tick starts it.
        f.tick(utc(2026, 6, 1, 9, 0));
        f.busy = false;
        f.tick(utc(2026, 6, 1, 9, 1));
        ASSERT_EQ(f.fired.size(), 1u);
        EXPECT_EQ(f.stored(schedule).at("status"), "ended");
        // A day later the ended schedule must stay silent, which shows that the queued run was
        // charged against the limit.
        f.tick(utc(2026, 6, 2, 8, 59));
        f.tick(utc(2026, 6, 2, 9, 0));
        EXPECT_EQ(f.fired.size(), 1u);
    }
}

TEST(Scheduler, AClockSetBackTwoMinutesSkipsExactlyOneTick)
{
    Fixture f;
    Json schedule = f.daily("09:00");
    const int64_t nine = utc(2026, 6, 1, 9, 0);
    // The first tick comes four minutes after the fire time and still starts the run: this small
    // delay does not count as missed.
    f.tick(nine + 4 * MINUTE);
    ASSERT_EQ(f.fired.size(), 1u);
    // Sets a fire time by hand that already lies before the coming ticks, so only the clock's step
    // back can hold the run up.
    f.scheduler.updateSchedule(schedule.at("schedule_id"), Json{{"next_run_at", nine + MINUTE}});
    // From 09:04 back to 09:02. The schedule is due since 09:01, yet this tick must not act on it.
    f.tick(nine + 2 * MINUTE);
    EXPECT_EQ(f.fired.size(), 1u) << "the tick after the clock moved back does nothing";
    // 09:02:30 is still earlier than the 09:04 tick but later than the skipped one, so the skipped
    // tick must have become the new point of comparison. Otherwise the scheduler would stand still
    // until 09:04.
    f.tick(nine + 2 * MINUTE + 30'000);
    EXPECT_EQ(f.fired.size(), 2u);
}

TEST(Scheduler, MaxRunsOfOneEndsTheScheduleAtItsFirstRun)
{
    Fixture f;
    Json schedule = f.daily("09:00", Json::object(), Json{{"max_runs", 1}});
    f.tick(utc(2026, 6, 1, 8, 59));
    f.tick(utc(2026, 6, 1, 9, 0));
    Json after = f.stored(schedule);
    EXPECT_EQ(after.at("status"), "ended");
    // Zero stands for no further fire time.
    EXPECT_EQ(after.at("next_run_at"), 0);
    EXPECT_EQ(after.at("run_count"), 1);
}

TEST(Scheduler, AFailingScheduledRunIsRecordedAndTheScheduleGoesOn)
{
    Fixture f;
    Json schedule = f.daily("09:00");
    f.tick(utc(2026, 6, 1, 8, 59));
    // The exception comes out of the replay before a run exists. It must be recorded on the
    // schedule and not escape, since f.tick() would rethrow it.
    f.replayThrows = true;
    f.tick(utc(2026, 6, 1, 9, 0));
    Json after = f.stored(schedule);
    EXPECT_EQ(after.at("last_status"), "error");
    EXPECT_EQ(after.at("status"), "enabled");
    // The failed occurrence is given up and not tried again at the next tick; the schedule waits
    // for 2 June.
    EXPECT_EQ(after.at("next_run_at"), utc(2026, 6, 2, 9, 0));
    // The next day it fires; the run it started fails and the outcome says so.
    f.replayThrows = false;
    f.tick(utc(2026, 6, 2, 8, 59));
    f.tick(utc(2026, 6, 2, 9, 0));
    ASSERT_EQ(f.fired.size(), 1u);
    // Starting a run and its end are reported separately: the tick left the schedule running, and
    // this call brings the result of "run-1".
    f.scheduler.recordRunOutcome(schedule.at("schedule_id"), "error", std::string("run-1"));
    after = f.stored(schedule);
    EXPECT_EQ(after.at("last_status"), "error");
    EXPECT_EQ(after.at("last_run_id"), "run-1");
    // Recording an outcome leaves the fire time alone; it was already moved to 3 June when the run
    // started.
    EXPECT_EQ(after.at("next_run_at"), utc(2026, 6, 3, 9, 0));
}

TEST(Scheduler, BadSchedulesAreRefusedWithAClearText)
{
    Fixture f;
    struct Case {
        const char* name;
        Json input;
        const char* message;
    };
    // The limits follow from the numbers: 3650 days times 86'400'000 ms is 315'360'000'000 ms, and
    // the year 10000 starts one millisecond after the last allowed start. The "never fires" row is
    // valid in form, but its single run lies an hour before the fixture's clock.
    const std::vector<Case> cases = {
        {"unknown zone",
         Json{{"source_prompt", "p"}, {"timezone", "Europe/Atlantis"}, {"recurrence", {{"kind", "daily"}}}},
         "\"Europe/Atlantis\" is not a valid time zone — use an IANA name like America/New_York."},
        {"never fires",
         Json{{"source_prompt", "p"}, {"timezone", "UTC"}, {"recurrence", {{"kind", "once"}, {"start_at", f.clock - HOUR}}}},
         "This recurrence never fires — pick a time in the future, a later end date or more runs."},
        {"unknown kind", Json{{"source_prompt", "p"}, {"timezone", "UTC"}, {"recurrence", {{"kind", "hourly"}}}},
         "recurrence.kind must be one of: once, daily, weekly, monthly, interval"},
        {"an interval of 1e19 ms",
         Json{{"source_prompt", "p"}, {"timezone", "UTC"}, {"recurrence", {{"kind", "interval"}, {"interval_ms", 1e19}}}},
         "The interval must be at most 3650 days (315360000000 ms)."},
        {"a start in the year 10000",
         Json{{"source_prompt", "p"}, {"timezone", "UTC"}, {"recurrence", {{"kind", "daily"}, {"start_at", 253402300800000.0}}}},
         "The start time must lie between 1970-01-01 and 9999-12-31 (0 to 253402300799999 ms)."},
        {"a start of 1e300",
         Json{{"source_prompt", "p"}, {"timezone", "UTC"}, {"recurrence", {{"kind", "once"}, {"start_at", 1e300}}}},
         "The start time must lie between 1970-01-01 and 9999-12-31 (0 to 253402300799999 ms)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            f.scheduler.createSchedule(c.input);
            ADD_FAILURE() << "accepted";
        } catch (const CoreError& e) {
            // The code is checked beside the text, so callers can tell bad input from an internal
            // failure without reading the message.
            EXPECT_EQ(e.code(), "bad_request");
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The refusals come before anything is saved, so no half-made schedule is left behind.
    EXPECT_TRUE(f.scheduler.schedules().empty());

    // An edit is held to the same bounds, and the stored schedule stays as it was.
    Json kept = f.daily("09:00");
    for (const Json& recurrence : {Json{{"kind", "interval"}, {"interval_ms", 1e19}, {"start_at", f.clock}},
                                   Json{{"kind", "interval"}, {"start_at", -1e300}}}) {
        SCOPED_TRACE(recurrence.dump());
        EXPECT_THROW(f.scheduler.updateSchedule(kept.at("schedule_id"), Json{{"recurrence", recurrence}}), CoreError);
    }
    // Validation has to finish before the record is written, or a refused edit would leave its
    // recurrence in the database.
    EXPECT_EQ(f.stored(kept).at("recurrence"), kept.at("recurrence"));
}

TEST(Scheduler, AStoredIntervalPastTheBoundsEndsInsteadOfFiringAtEveryTick)
{
    Fixture f;
    Json schedule = f.daily("09:00");
    // A record written before the bounds held: an interval of 1e19 ms, due now.
    schedule["recurrence"] = Json{{"kind", "interval"}, {"interval_ms", 1e19}, {"start_at", f.clock - HOUR}};
    schedule["next_run_at"] = f.clock;
    // Written past the scheduler, because createSchedule and updateSchedule would refuse this
    // interval.
    ASSERT_TRUE(f.storage.saveSchedule(schedule).has_value());
    for (int i = 1; i <= 4; ++i)
        f.tick(f.clock + 30'000);
    // The occurrence already due may still run once. Since no next time can be computed from 1e19
    // ms, leaving the old one in place would make the schedule due again at each of the four
    // ticks.
    EXPECT_LE(f.fired.size(), 1u);
    EXPECT_EQ(f.stored(schedule).at("status"), "ended");
    EXPECT_EQ(f.stored(schedule).at("next_run_at"), 0);
}

TEST(Scheduler, PauseResumeAndEditRecomputeTheNextFireTime)
{
    Fixture f;
    Json schedule = f.daily("09:00");
    const std::string id = schedule.at("schedule_id");
    std::vector<size_t> seen;
    // Records the size of each list received. The returned function ends the subscription.
    auto unsubscribe = f.scheduler.subscribe([&](const std::vector<Json>& all) { seen.push_back(all.size()); });
    EXPECT_EQ(f.scheduler.pauseSchedule(id).at("status"), "paused");
    // The fire time passes while the schedule is paused and must start nothing.
    f.tick(utc(2026, 6, 1, 9, 0));
    EXPECT_TRUE(f.fired.empty());
    f.clock = utc(2026, 6, 3, 12, 0); // a Wednesday
    // Computed from the moment of resuming: at 12:00 on 3 June that day's 09:00 is over, so 4 June
    // is next, and the days spent paused are not made up.
    EXPECT_EQ(f.scheduler.resumeSchedule(id).at("next_run_at"), utc(2026, 6, 4, 9, 0));
    Json edited = f.scheduler.updateSchedule(
        id, Json{{"recurrence", {{"kind", "weekly"}, {"start_at", f.clock}, {"time_of_day", "07:30"}, {"days_of_week", {1}}}}});
    // Day 1 is Monday, and the first Monday after Wednesday 3 June is 8 June.
    EXPECT_EQ(edited.at("next_run_at"), utc(2026, 6, 8, 7, 30));
    EXPECT_EQ(edited.at("status"), "enabled");
    // Called before the delete, so the now empty list is not reported and no 0 appears in `seen`.
    unsubscribe();
    f.scheduler.deleteSchedule(id);
    EXPECT_EQ(seen, (std::vector<size_t>{1, 1, 1, 1}));
    EXPECT_TRUE(f.scheduler.schedules().empty());
    try {
        f.scheduler.updateSchedule(id, Json{{"name", "x"}});
        ADD_FAILURE() << "a deleted schedule was updated";
    } catch (const CoreError& e) {
        EXPECT_EQ(std::string(e.what()), "Schedule " + id + " not found");
    }
}

TEST(Scheduler, TheMissedNoticeCountsTheMissedRuns)
{
    // One run takes the singular "run", a larger count the plural; the rest of the text is the
    // same.
    EXPECT_EQ(missedRunsNotice(1), "1 scheduled run missed while the app was closed. Open the Scheduled view to review.");
    EXPECT_EQ(missedRunsNotice(3), "3 scheduled runs missed while the app was closed. Open the Scheduled view to review.");
}

} // namespace
} // namespace zornes::schedules
