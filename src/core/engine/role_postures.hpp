#pragma once
// ROLE_POSTURES: the 23 role postures, in the cycle order planning walks, with
// the exact lookup the agent runner uses and the lookup by a perspective text
// that planning uses. Constants and pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::engine {

struct RolePosture {
    std::string_view role;
    std::string_view posture;
};

/// The 23 postures in cycle order.
extern const std::vector<RolePosture> ROLE_POSTURES;

/// The posture of a role name that is a key of the table.
std::optional<std::string_view> postureForRole(std::string_view role);

/// The role whose pattern first matches the lower-cased perspective text.
std::optional<std::string_view> roleForDescription(std::string_view description);

} // namespace zornes::engine
