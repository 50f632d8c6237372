#pragma once
// Calendar arithmetic of schedules: the `Recurrence` record (JSON with
// snake_case keys, stored inside a schedule), the next fire time of a
// recurrence after an instant in an IANA time zone, and the checks that
// refuse a zone or a recurrence that cannot work. Zones come from the
// system's zone database. Stateless; any thread.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zornes::schedules {

inline constexpr int64_t MIN_INTERVAL_MS = 300'000;
inline constexpr int DAY_SCAN_LIMIT = 4 * 366;
inline constexpr int MONTH_SCAN_LIMIT = 60;
/// The longest interval: 3,650 days.
inline constexpr int64_t MAX_INTERVAL_MS = 3'650LL * 86'400'000;
/// Start times run from 1970-01-01 to the end of 9999-12-31 (UTC), the span the calendar arithmetic covers.
inline constexpr int64_t LATEST_START_MS = 253'402'300'799'999;

/// Whether `name` is a zone of the system's zone database.
bool isValidTimeZone(const std::string& name);
/// The zone this machine is set to, else "UTC".
std::string userTimeZone();
/// The refusal text for a zone that does not exist.
std::string invalidTimeZoneText(const std::string& name);

/// Why a number of `rec` lies outside what the arithmetic covers (an interval over 3,650 days, a
/// start before 1970 or after 9999), with the bounds; none when every number is in range.
std::optional<std::string> recurrenceRangeProblem(const Json& rec);

/// The next fire time of `rec` strictly after `from` (Unix ms) in zone `tz`, or none (also for a
/// recurrence with a number out of range). Throws CoreError "bad_request" for an unknown zone.
std::optional<int64_t> nextRunAt(const Json& rec, const std::string& tz, int64_t from, int64_t runCount = 0);

/// The instant of a wall-clock time in `tz`; a time in a daylight-saving gap
/// gives the gap's end, an ambiguous one the earlier of its two instants.
int64_t wallTimeToInstant(int year, unsigned month, unsigned day, int hour, int minute, const std::string& tz);

/// {hour, minute} of "H:mm" / "HH:mm", clamped; 09:00 when missing or unparsable.
std::pair<int, int> parseTimeOfDay(const Json& rec);

} // namespace zornes::schedules
