#pragma once
// `parseRequestedCount`: how many variants a prompt asks for ("make 12 landing
// pages" asks for 12), by four patterns tried in order. Pure; any thread.

#include <optional>
#include <string_view>

namespace zornes::planning {

/// Upper bound of a requested count, the same as the `variantMax` setting's.
inline constexpr int kMaxRequestedCount = 500;

/// 0 to 500, or none when the text asks for no count.
std::optional<int> parseRequestedCount(std::string_view text);

} // namespace zornes::planning
