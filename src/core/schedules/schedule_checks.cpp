/*
 * Turns a recurrence or a whole schedule record into a refusal text, or nothing, stopping at the
 * first problem. The record check tests the zone, then the recurrence, and last computes a fire
 * time as a trial, so that an exception from the arithmetic becomes a text too.
 */
#include "core/schedules/schedule_checks.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/result.hpp"
#include "core/schedules/recurrence.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

namespace zornes::schedules {

const char* const UNKNOWN_KIND_TEXT = "recurrence.kind must be one of: once, daily, weekly, monthly, interval";

std::optional<std::string> recurrenceProblem(const Json& recurrence)
{
    static constexpr std::array<std::string_view, 5> KINDS = {"once", "daily", "weekly", "monthly", "interval"};
    if (!recurrence.is_object())
        return "`recurrence` object is required";
    const std::string kind = textOr(recurrence, "kind");
    if (std::find(KINDS.begin(), KINDS.end(), kind) == KINDS.end())
        return std::string(UNKNOWN_KIND_TEXT);
    return recurrenceRangeProblem(recurrence);
}

std::optional<std::string> scheduleRecordProblem(const Json& schedule)
{
    const Json* zoneField = fieldOf(schedule, "timezone");
    if (zoneField && !zoneField->is_null() && !zoneField->is_string())
        return invalidTimeZoneText(zoneField->dump());
    const std::string zone = textOr(schedule, "timezone", "UTC");
    if (!isValidTimeZone(zone))
        return invalidTimeZoneText(zone);
    const Json* recurrence = fieldOf(schedule, "recurrence");
    // A missing recurrence goes in as null, which the object test refuses, so the pointer is set
    // wherever it is used below.
    if (auto problem = recurrenceProblem(recurrence ? *recurrence : Json(nullptr)))
        return problem;
    try {
        // Only an exception refuses the record here; a recurrence with no fire time left still
        // passes.
        nextRunAt(*recurrence, zone, 0, integerField(schedule, "run_count").value_or(0));
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

} // namespace zornes::schedules
