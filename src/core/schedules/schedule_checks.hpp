#pragma once
// The checks a schedule passes before it is stored: a zone of the system's
// zone database and a recurrence of a known kind whose next fire time can be
// computed. Creating a schedule and importing one use the same checks, so no
// stored schedule can stop the scheduler's tick. Stateless; any thread.

#include "core/foundation/json.hpp"

#include <optional>
#include <string>

namespace zornes::schedules {

/// The refusal text of an unknown recurrence kind.
extern const char* const UNKNOWN_KIND_TEXT;

/// Why the recurrence cannot be stored, or none.
std::optional<std::string> recurrenceProblem(const Json& recurrence);

/// Why a stored schedule record cannot be kept (its `timezone`, "UTC" when missing, and its
/// `recurrence`), or none.
std::optional<std::string> scheduleRecordProblem(const Json& schedule);

} // namespace zornes::schedules
