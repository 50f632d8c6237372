/*
 * Computes the next fire time of recurrences and compares it with known instants, mostly around
 * clock changes, month ends and numeric limits. Table rows give wall times, which are turned into
 * epoch milliseconds before nextRunAt sees them, so a comparison is between two instants and not
 * between two texts. The question is asked in the schedule's own zone while the answer is written
 * in UTC, which makes a wrong offset show up as a wrong hour. An empty optional means the
 * recurrence does not fire again, whereas an unknown zone is an exception.
 */
#include "core/schedules/recurrence.hpp"

#include "core/foundation/result.hpp"

#include <gtest/gtest.h>

namespace zornes::schedules {
namespace {

// A calendar time without a zone. It names an instant only together with the zone passed to at().
struct Wall {
    int year;
    unsigned month, day;
    int hour, minute;
};

// Turns a wall time in `tz` into epoch milliseconds. It uses the same conversion the schedules
// use, so the expected values are written in UTC, where no clock change can shift them.
int64_t at(const Wall& w, const std::string& tz)
{
    return wallTimeToInstant(w.year, w.month, w.day, w.hour, w.minute, tz);
}

struct Case {
    const char* name;
    Json rec;
    std::string tz;
    // The moment the question is asked, as wall time in `tz`, not in UTC: 8:00 on 28 March in
    // Berlin is 07:00Z, an hour before that day's 09:00 run.
    Wall from;
    /// Expected fire time as UTC wall time; nullopt: no fire time.
    std::optional<Wall> expectedUtc;
    // Runs already made, which count against max_runs: with a limit of 3, a count of 2 still gives
    // a fire time and 3 gives none.
    int64_t runCount = 0;
};

TEST(Recurrence, NextRunAtAcrossDaylightSavingChangesInTwoZones)
{
    // An early start for most rows, so that start_at does not hold back the result and the zone or
    // calendar rule alone decides it.
    const int64_t jan1 = at({2026, 1, 1, 0, 0}, "UTC");
    // A time inside the spring gap moves to the first instant after it: 2:30 in Berlin on 29 March
    // does not exist, so 03:00 local, 01:00Z, is expected. In the autumn overlap the first of the
    // two is taken: 02:30 at UTC+2 is 00:30Z. Day 0 is Sunday, so -1 wraps to 6, Saturday.
    // Intervals give a step strictly after the asked time, hence 12:10 leads to 12:15, and 1000 ms
    // is raised to five minutes. A missing time_of_day counts as 09:00.
    const std::vector<Case> cases = {
        // Berlin springs forward on 29 March 2026: 09:00 local moves from 08:00Z to 07:00Z.
        {"berlin daily before spring", Json{{"kind", "daily"}, {"start_at", jan1}, {"time_of_day", "09:00"}},
         "Europe/Berlin", {2026, 3, 28, 8, 0}, Wall{2026, 3, 28, 8, 0}},
        {"berlin daily over spring", Json{{"kind", "daily"}, {"start_at", jan1}, {"time_of_day", "09:00"}},
         "Europe/Berlin", {2026, 3, 28, 10, 0}, Wall{2026, 3, 29, 7, 0}},
        {"berlin daily in the spring gap", Json{{"kind", "daily"}, {"start_at", jan1}, {"time_of_day", "2:30"}},
         "Europe/Berlin", {2026, 3, 28, 12, 0}, Wall{2026, 3, 29, 1, 0}},
        {"berlin daily in the autumn overlap", Json{{"kind", "daily"}, {"start_at", jan1}, {"time_of_day", "02:30"}},
         "Europe/Berlin", {2026, 10, 24, 12, 0}, Wall{2026, 10, 25, 0, 30}},
        {"berlin daily after autumn", Json{{"kind", "daily"}, {"start_at", jan1}, {"time_of_day", "09:00"}},
         "Europe/Berlin", {2026, 10, 25, 10, 0}, Wall{2026, 10, 26, 8, 0}},
        // New York springs forward on 8 March and falls back on 1 November 2026.
        {"new york daily over spring", Json{{"kind", "daily"}, {"start_at", jan1}, {"time_of_day", "09:00"}},
         "America/New_York", {2026, 3, 7, 10, 0}, Wall{2026, 3, 8, 13, 0}},
        {"new york daily in the spring gap", Json{{"kind", "daily"}, {"start_at", jan1}, {"time_of_day", "02:30"}},
         "America/New_York", {2026, 3, 7, 12, 0}, Wall{2026, 3, 8, 7, 0}},
        {"new york weekly sunday over autumn",
         Json{{"kind", "weekly"}, {"start_at", jan1}, {"time_of_day", "09:00"}, {"days_of_week", {0}}},
         "America/New_York", {2026, 10, 31, 10, 0}, Wall{2026, 11, 1, 14, 0}},
        {"new york interval ignores the clock change",
         Json{{"kind", "interval"}, {"start_at", at({2026, 3, 8, 0, 0}, "UTC")}, {"interval_ms", 3'600'000}},
         "America/New_York", {2026, 3, 8, 1, 30}, Wall{2026, 3, 8, 7, 0}},
        // Weekly on the weekend, asked on Wednesday 16 December 2026.
        {"weekly weekend from wednesday",
         Json{{"kind", "weekly"}, {"start_at", jan1}, {"time_of_day", "18:30"}, {"days_of_week", {0, 6}}},
         "Europe/Berlin", {2026, 12, 16, 12, 0}, Wall{2026, 12, 19, 17, 30}},
        {"weekly days wrap modulo seven",
         Json{{"kind", "weekly"}, {"start_at", jan1}, {"time_of_day", "18:30"}, {"days_of_week", {-1}}},
         "Europe/Berlin", {2026, 12, 16, 12, 0}, Wall{2026, 12, 19, 17, 30}},
        // Day 31 clamps to the month's last day.
        {"monthly 31 in april", Json{{"kind", "monthly"}, {"start_at", jan1}, {"day_of_month", 31}},
         "UTC", {2026, 4, 1, 0, 0}, Wall{2026, 4, 30, 9, 0}},
        {"monthly 31 in february", Json{{"kind", "monthly"}, {"start_at", jan1}, {"day_of_month", 31}},
         "UTC", {2027, 2, 1, 0, 0}, Wall{2027, 2, 28, 9, 0}},
        {"monthly 31 in a leap february", Json{{"kind", "monthly"}, {"start_at", jan1}, {"day_of_month", 31}},
         "UTC", {2028, 2, 1, 0, 0}, Wall{2028, 2, 29, 9, 0}},
        {"monthly 31 in may", Json{{"kind", "monthly"}, {"start_at", jan1}, {"day_of_month", 31}},
         "UTC", {2026, 5, 1, 0, 0}, Wall{2026, 5, 31, 9, 0}},
        // The interval stays aligned to its start.
        {"interval mid step", Json{{"kind", "interval"}, {"start_at", at({2026, 6, 1, 12, 0}, "UTC")}, {"interval_ms", 300'000}},
         "UTC", {2026, 6, 1, 12, 7}, Wall{2026, 6, 1, 12, 10}},
        {"interval on a step", Json{{"kind", "interval"}, {"start_at", at({2026, 6, 1, 12, 0}, "UTC")}, {"interval_ms", 300'000}},
         "UTC", {2026, 6, 1, 12, 10}, Wall{2026, 6, 1, 12, 15}},
        {"interval below the minimum", Json{{"kind", "interval"}, {"start_at", at({2026, 6, 1, 12, 0}, "UTC")}, {"interval_ms", 1000}},
         "UTC", {2026, 6, 1, 12, 1}, Wall{2026, 6, 1, 12, 5}},
        {"once in the past", Json{{"kind", "once"}, {"start_at", at({2026, 6, 1, 12, 0}, "UTC")}},
         "UTC", {2026, 6, 2, 0, 0}, std::nullopt},
        {"once in the future", Json{{"kind", "once"}, {"start_at", at({2026, 6, 1, 12, 0}, "UTC")}},
         "UTC", {2020, 1, 1, 0, 0}, Wall{2026, 6, 1, 12, 0}},
        {"max runs reached", Json{{"kind", "daily"}, {"start_at", jan1}, {"max_runs", 3}},
         "UTC", {2026, 6, 1, 0, 0}, std::nullopt, 3},
        {"max runs not reached", Json{{"kind", "daily"}, {"start_at", jan1}, {"max_runs", 3}},
         "UTC", {2026, 6, 1, 0, 0}, Wall{2026, 6, 1, 9, 0}, 2},
        {"end before the next fire", Json{{"kind", "daily"}, {"start_at", jan1}, {"end_at", at({2026, 6, 1, 8, 0}, "UTC")}},
         "UTC", {2026, 6, 1, 0, 0}, std::nullopt},
        {"unparsable time counts as nine", Json{{"kind", "daily"}, {"start_at", jan1}, {"time_of_day", "noon"}},
         "UTC", {2026, 6, 1, 0, 0}, Wall{2026, 6, 1, 9, 0}},
        {"hour clamps to 23", Json{{"kind", "daily"}, {"start_at", jan1}, {"time_of_day", "27:75"}},
         "UTC", {2026, 6, 1, 0, 0}, Wall{2026, 6, 1, 23, 59}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `from` is read in the row's zone here, while the expected time below is read in UTC;
        // swapping the two would hide offset errors.
        auto next = nextRunAt(c.rec, c.tz, at(c.from, c.tz), c.runCount);
        if (!c.expectedUtc) {
            EXPECT_FALSE(next.has_value());
            // The optional is empty for these rows, so the loop must go on before the dereference
            // below.
            continue;
        }
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(*next, at(*c.expectedUtc, "UTC"));
    }
}

TEST(Recurrence, AZoneThatDoesNotExistIsRefusedWithItsName)
{
    EXPECT_FALSE(isValidTimeZone("Mars/Olympus_Mons"));
    EXPECT_TRUE(isValidTimeZone("America/New_York"));
    try {
        // The throw is the expected path, and FAIL() is reached only if the call returns. The
        // recurrence has no start_at, so the zone name is the one thing wrong with the input.
        nextRunAt(Json{{"kind", "daily"}}, "Mars/Olympus_Mons", 0);
        FAIL() << "an unknown zone was accepted";
    } catch (const CoreError& e) {
        EXPECT_STREQ(e.what(), "\"Mars/Olympus_Mons\" is not a valid time zone — use an IANA name like America/New_York.");
    }
}

// JSON numbers can be doubles far beyond int64, whose largest value is about 9.22e18, so 1e19 and
// 1e300 cannot be converted as they are. Each row must end in a defined result: no fire time, or a
// value clamped into range.
TEST(Recurrence, NumbersOutsideTheCalendarsSpanGiveNoFireTimeOrAreClamped)
{
    const int64_t now = at({2026, 6, 1, 8, 0}, "UTC");
    // Hides the outer Case: here the asked time and the answer are raw milliseconds, since
    // INT64_MIN and INT64_MAX have no wall time to write down.
    struct Case {
        const char* name;
        Json rec;
        int64_t from;
        std::optional<int64_t> expected;
    };
    // A day of month is clamped where a start or an interval is refused: 1e300 becomes 30 in June.
    // The last row shows that the maximum interval is itself allowed. Asked exactly at the start,
    // it answers one full interval later.
    const std::vector<Case> cases = {
        {"an interval of 1e19 ms", Json{{"kind", "interval"}, {"interval_ms", 1e19}, {"start_at", now}}, now, std::nullopt},
        {"a start of 1e300", Json{{"kind", "daily"}, {"start_at", 1e300}}, now, std::nullopt},
        {"a start of -1e300", Json{{"kind", "interval"}, {"start_at", -1e300}}, now, std::nullopt},
        {"asked from the end of int64", Json{{"kind", "interval"}, {"start_at", now}}, INT64_MAX, std::nullopt},
        {"asked from the start of int64", Json{{"kind", "interval"}, {"start_at", now}}, INT64_MIN, std::nullopt},
        {"a day of month of 1e300 is the month's last",
         Json{{"kind", "monthly"}, {"start_at", now}, {"day_of_month", 1e300}, {"time_of_day", "09:00"}}, now,
         at({2026, 6, 30, 9, 0}, "UTC")},
        {"the longest interval", Json{{"kind", "interval"}, {"interval_ms", MAX_INTERVAL_MS}, {"start_at", now}}, now,
         now + MAX_INTERVAL_MS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares optionals, so a missing fire time matches only nullopt and one check serves
        // both kinds of row.
        EXPECT_EQ(nextRunAt(c.rec, "UTC", c.from), c.expected);
    }
}

} // namespace
} // namespace zornes::schedules
