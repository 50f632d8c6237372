#pragma once
// Reads the JSON a model reply should hold, leniently: the content of the first
// fenced block when there is one, then the text from the first opening to the
// last closing bracket, parsed. Anything else counts as no answer. Pure; any thread.

#include "core/foundation/json.hpp"

#include <optional>
#include <string_view>

namespace zornes::planning {

/// The array found in the reply, or none.
std::optional<Json> readJsonArrayReply(std::string_view reply);

/// The object found in the reply, or none.
std::optional<Json> readJsonObjectReply(std::string_view reply);

} // namespace zornes::planning
