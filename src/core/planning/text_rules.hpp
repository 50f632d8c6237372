#pragma once
// Text rules planning reads prompts with: the JavaScript ones (lower-casing for
// matching, trim, white-space runs), joining lines and making a text one line.
// Pure; any thread.

#include "core/foundation/js/js_text.hpp"

#include <string>
#include <vector>

namespace zornes::planning {

using js::collapseWhitespace;
using js::jsTrim;
using js::lowerForMatching;

/// Lines joined by line breaks.
std::string joinLines(const std::vector<std::string>& lines);

/// Every run of line or page breaks (CR, LF, VT, FF, U+0085, U+2028, U+2029),
/// with the white space around it, made one space.
std::string oneLine(const std::string& text);

} // namespace zornes::planning
