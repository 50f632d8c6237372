#pragma once
// The built-in skill catalogue: eighteen own skills, then the native skills
// ("skill-native-" ids, named "Native: ...", all muted), in catalogue order.
// Pure; any thread.

#include "core/foundation/json.hpp"

namespace zornes::library {

/// Copies of every built-in `Skill` {id, name, intent, content, enabled}, in catalogue order.
Json builtInSkills();

} // namespace zornes::library
