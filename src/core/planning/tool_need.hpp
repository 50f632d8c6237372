#pragma once
// `detectToolNeed`: whether a request needs a file-producing or code-running
// tool, which sends the run down the tool path instead of a fan-out of
// variants. Fixed phrases and one verb pattern; pure; any thread.

#include <string_view>

namespace zornes::planning {

/// Yes when the lower-cased prompt holds a tool-need phrase or the verb pattern matches.
bool detectToolNeed(std::string_view prompt);

} // namespace zornes::planning
