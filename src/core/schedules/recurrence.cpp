/*
 * Works out when a schedule fires next from its JSON recurrence, a time zone and an instant to
 * look beyond. nextRunAt first rules out schedules that are out of range, used up or over, then
 * branches by kind: "once" and "interval" are plain millisecond arithmetic, while "daily",
 * "weekly" and "monthly" walk calendar dates in the zone and turn each wall time into an instant.
 * Instants are milliseconds since 1970 in UTC. Nothing is remembered between calls, so the caller
 * supplies the run count.
 */
#include "core/schedules/recurrence.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/result.hpp"

#include <date/tz.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>

namespace zornes::schedules {

namespace chrono = std::chrono;

namespace {

using Millis = chrono::milliseconds;
using SysMillis = chrono::sys_time<Millis>;

// The library reports an unknown name by throwing; that becomes a bad_request with a text meant
// for the user.
const date::time_zone* zoneOrThrow(const std::string& name)
{
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        throw CoreError("bad_request", invalidTimeZoneText(name));
    }
}

/// The calendar date of an instant in a zone.
date::year_month_day localDate(const date::time_zone* zone, int64_t instant)
{
    auto local = zone->to_local(SysMillis(Millis(instant)));
    // Floor rounds towards the past, so an instant before 1970 also lands on its own day; a plain
    // cast would round towards zero, onto the next one.
    return date::year_month_day(date::floor<date::days>(local));
}

// Settles the wall times a clock change skips or repeats. In New York, 02:30 on the spring change
// day does not exist and becomes 03:00 local, the end of the gap; 01:30 on the autumn day occurs
// twice and the earlier one is taken, using the offset from before the change.
int64_t toInstant(const date::time_zone* zone, date::year_month_day ymd, int hour, int minute)
{
    auto local = date::local_days(ymd) + chrono::hours(hour) + chrono::minutes(minute);
    auto info = zone->get_info(local);
    SysMillis sys;
    if (info.result == date::local_info::nonexistent)
        // Inside a gap: the instant the clocks jumped forward.
        sys = chrono::time_point_cast<Millis>(info.first.end);
    else
        // Unique or ambiguous: the first instant with that wall time.
        sys = chrono::time_point_cast<Millis>(date::sys_seconds(local.time_since_epoch() - info.first.offset));
    return sys.time_since_epoch().count();
}

// A missing or too small interval becomes MIN_INTERVAL_MS and a too large one MAX_INTERVAL_MS, so
// nextRunAt can divide by the result.
int64_t effectiveInterval(const Json& rec)
{
    auto interval = numberField(rec, "interval_ms");
    if (!interval || *interval < MIN_INTERVAL_MS)
        return MIN_INTERVAL_MS;
    return std::min(clampedInteger(*interval), MAX_INTERVAL_MS);
}

// Days count from 0 for Sunday, matching the weekday encoding scanDays compares with. No usable
// entry means Monday.
std::set<unsigned> daysOfWeek(const Json& rec)
{
    std::set<unsigned> days;
    for (const Json& day : listAt(rec, "days_of_week"))
        if (day.is_number()) {
            int64_t value = clampedInteger(day);
            // The second modulo brings negative numbers into range: 7 becomes 0 (Sunday) and -1
            // becomes 6 (Saturday).
            days.insert(static_cast<unsigned>(((value % 7) + 7) % 7));
        }
    if (days.empty())
        days.insert(1);
    return days;
}

// Gives 1 to 31, and 1 when the field is missing; scanMonths fits the day to shorter months.
unsigned dayOfMonth(const Json& rec)
{
    auto day = numberField(rec, "day_of_month");
    if (!day)
        return 1;
    return static_cast<unsigned>(std::clamp<int64_t>(clampedInteger(*day), 1, 31));
}

// Steps by calendar day rather than by 24 hours, so the wall time holds across clock changes. The
// day of `earliest` is tried first: with 09:00 wanted and 10:00 already reached, that day's
// instant is too early and the next day's is returned.
std::optional<int64_t> scanDays(const date::time_zone* zone, const Json& rec, int64_t earliest, bool weekly)
{
    auto [hour, minute] = parseTimeOfDay(rec);
    const std::set<unsigned> days = weekly ? daysOfWeek(rec) : std::set<unsigned>{};
    // Serves purely as a day counter for the local date; the zone comes back in when toInstant is
    // called.
    const date::sys_days first(localDate(zone, earliest));
    for (int offset = 0; offset <= DAY_SCAN_LIMIT; ++offset) {
        const date::sys_days day = first + date::days(offset);
        if (weekly && !days.contains(date::weekday(day).c_encoding()))
            continue;
        int64_t instant = toInstant(zone, date::year_month_day(day), hour, minute);
        if (instant >= earliest)
            return instant;
    }
    return std::nullopt;
}

std::optional<int64_t> scanMonths(const date::time_zone* zone, const Json& rec, int64_t earliest)
{
    auto [hour, minute] = parseTimeOfDay(rec);
    const unsigned wanted = dayOfMonth(rec);
    const date::year_month_day start = localDate(zone, earliest);
    // Counting in whole months without a day avoids dates that do not exist, such as one month
    // after January 31.
    const date::year_month first = start.year() / start.month();
    for (int offset = 0; offset <= MONTH_SCAN_LIMIT; ++offset) {
        const date::year_month month = first + date::months(offset);
        const unsigned last = static_cast<unsigned>(date::year_month_day_last(month.year(), date::month_day_last(month.month())).day());
        // `wanted` itself is never changed, so day 31 gives April 30 and then May 31 again.
        const date::year_month_day ymd = month / date::day(std::min(wanted, last));
        int64_t instant = toInstant(zone, ymd, hour, minute);
        if (instant >= earliest)
            return instant;
    }
    return std::nullopt;
}

} // namespace

bool isValidTimeZone(const std::string& name)
{
    if (name.empty())
        return false;
    try {
        date::locate_zone(name);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Falls back to UTC when the library cannot tell the system's zone, so callers need no error path.
std::string userTimeZone()
{
    try {
        return std::string(date::current_zone()->name());
    } catch (const std::exception&) {
        return "UTC";
    }
}

std::string invalidTimeZoneText(const std::string& name)
{
    return "\"" + name + "\" is not a valid time zone — use an IANA name like America/New_York.";
}

// Accepts one or two hour digits and exactly two minute digits; all else, a missing field
// included, means 09:00. "7:05" gives {7, 5}, while "7:5" gives {9, 0}.
std::pair<int, int> parseTimeOfDay(const Json& rec)
{
    const std::string text = textOr(rec, "time_of_day");
    const size_t colon = text.find(':');
    auto digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    // These checks also leave at most two digits on each side, so the conversions below can
    // neither fail nor overflow.
    if (colon == std::string::npos || colon < 1 || colon > 2 || text.size() != colon + 3 ||
        !digits(std::string_view(text).substr(0, colon)) || !digits(std::string_view(text).substr(colon + 1)))
        return {9, 0};
    int hour = std::stoi(text.substr(0, colon));
    int minute = std::stoi(text.substr(colon + 1));
    // Well-formed but impossible times are pulled into the day: "25:70" becomes 23:59.
    return {std::clamp(hour, 0, 23), std::clamp(minute, 0, 59)};
}

// Throws bad_request for an unknown zone; skipped and repeated hours are settled in toInstant.
int64_t wallTimeToInstant(int year, unsigned month, unsigned day, int hour, int minute, const std::string& tz)
{
    return toInstant(zoneOrThrow(tz), date::year(year) / date::month(month) / date::day(day), hour, minute);
}

// Returns the user's text for the first problem, or nothing when the values fit. A missing
// interval is no problem here, since effectiveInterval puts in the minimum.
std::optional<std::string> recurrenceRangeProblem(const Json& rec)
{
    if (textOr(rec, "kind") == "interval")
        if (const Json* interval = fieldOf(rec, "interval_ms");
            interval && interval->is_number() && !(interval->get<double>() <= static_cast<double>(MAX_INTERVAL_MS)))
            return "The interval must be at most 3650 days (" + std::to_string(MAX_INTERVAL_MS) + " ms).";
    if (const Json* start = fieldOf(rec, "start_at"); start && start->is_number()) {
        const double at = start->get<double>();
        // Written as a negated range check so that NaN, which fails every comparison, is refused
        // too.
        if (!(at >= 0 && at <= static_cast<double>(LATEST_START_MS)))
            return "The start time must lie between 1970-01-01 and 9999-12-31 (0 to " + std::to_string(LATEST_START_MS) +
                   " ms).";
    }
    return std::nullopt;
}

// The result lies strictly after `from`, so passing the last fire time does not return it again.
// Empty means that the schedule has no further run.
std::optional<int64_t> nextRunAt(const Json& rec, const std::string& tz, int64_t from, int64_t runCount)
{
    // Looked up before anything else, so an unknown zone throws even for the kinds that never use
    // it.
    const date::time_zone* zone = zoneOrThrow(tz);
    // Instants outside the calendar's span (a stored time read past the range) have no fire time after them.
    if (recurrenceRangeProblem(rec) || from < -LATEST_START_MS || from > LATEST_START_MS)
        return std::nullopt;
    const auto maxRuns = numberField(rec, "max_runs");
    const auto endAt = numberField(rec, "end_at");
    // `runCount` is the number of runs already made: with max_runs 3, a count of 3 ends the
    // schedule.
    if (maxRuns && static_cast<double>(runCount) >= *maxRuns)
        return std::nullopt;
    if (endAt && static_cast<double>(from) >= *endAt)
        return std::nullopt;
    const int64_t startAt = clampedInteger(numberField(rec, "start_at").value_or(0));
    // The added millisecond is what excludes `from` itself; the range check above keeps the sum
    // from overflowing. A missing start counts as 0.
    const int64_t earliest = std::max(from + 1, startAt);
    const std::string kind = textOr(rec, "kind");

    // Stays empty for a kind not handled below, which then has no next run.
    std::optional<int64_t> found;
    if (kind == "once") {
        if (startAt > from)
            found = startAt;
    } else if (kind == "interval") {
        const int64_t step = effectiveInterval(rec);
        // Zero while the start lies ahead, which makes the start itself the first run.
        const int64_t elapsed = std::max<int64_t>(0, from + 1 - startAt);
        // Rounds up to the next point of a grid anchored at the start, so a late run does not
        // shift later ones. With start 1000, step 600000 and `from` 601000, elapsed is 600001,
        // which rounds up to 2 steps and gives 1201000.
        const int64_t candidate = startAt + (elapsed + step - 1) / step * step;
        found = std::max(candidate, earliest);
    } else if (kind == "daily" || kind == "weekly") {
        found = scanDays(zone, rec, earliest, kind == "weekly");
    } else if (kind == "monthly") {
        found = scanMonths(zone, rec, earliest);
    }
    // The end is inclusive: a run falling exactly on end_at still counts.
    if (found && endAt && static_cast<double>(*found) > *endAt)
        return std::nullopt;
    return found;
}

} // namespace zornes::schedules
