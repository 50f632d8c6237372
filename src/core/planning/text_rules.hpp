#pragma once
// Text rules planning reads prompts with: the JavaScript ones (lower-casing for
// matching, trim, white-space runs) and joining lines. Pure; any thread.

#include "core/foundation/js/js_text.hpp"

#include <string>
#include <vector>

namespace zornes::planning {

using js::collapseWhitespace;
using js::jsTrim;
using js::lowerForMatching;

/// Lines joined by line breaks.
std::string joinLines(const std::vector<std::string>& lines);

} // namespace zornes::planning
