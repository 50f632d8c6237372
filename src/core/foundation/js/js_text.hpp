#pragma once
// Text rules of JavaScript that prompts and replies are read with: lower-casing
// for matching ASCII phrases (as toLowerCase), trim and white-space runs (as
// JavaScript's \s). Pure; any thread.
//
// JavaScript lower-cases every letter; only two non-ASCII characters become
// ASCII letters by it (U+0130 and the Kelvin sign), so folding ASCII and those
// two gives the same ASCII substrings as JavaScript does. Other non-ASCII text
// is kept as it is, which no ASCII phrase can tell apart.

#include <string>
#include <string_view>

namespace zornes::js {

/// The UTF-8 text lower-cased for matching ASCII phrases.
std::string lowerForMatching(std::string_view text);

/// JavaScript's trim: drops JavaScript white space at both ends.
std::string jsTrim(std::string_view text);

/// Every run of JavaScript white space as one blank, then trimmed.
std::string collapseWhitespace(std::string_view text);

} // namespace zornes::js
