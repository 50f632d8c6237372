#pragma once
// robots.txt as this application reads it: the disallowed path prefixes of
// the groups addressed to every crawler ("*") or to ours (a user-agent value
// holding "kestrivel", any case). Consecutive user-agent lines form one group,
// so "User-agent: *" followed by another crawler's line still binds us. Allow
// lines and wildcards are not read: a prefix refuses every path it starts.
// Pure; any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::tools::web {

struct RobotsRules {
    std::vector<std::string> disallowed;
};

/// The rules of one origin, or nothing when it has none (everything allowed).
using RobotsEntry = std::optional<RobotsRules>;
/// Origin ("https://host:port") → its rules, fetched once; owned by one forage.
using RobotsCache = std::map<std::string, RobotsEntry>;

/// The characters of a robots.txt that are read.
inline constexpr size_t ROBOTS_TEXT_LIMIT = 100'000;

RobotsRules parseRobots(std::string_view text);
/// Whether `path` (no query) may be read under `rules`.
bool robotsAllows(const RobotsEntry& rules, std::string_view path);

} // namespace zornes::tools::web
