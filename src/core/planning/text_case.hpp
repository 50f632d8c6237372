#pragma once
// Lower-casing for matching ASCII phrases and patterns against user text, as
// JavaScript's toLowerCase would. Pure; any thread.
//
// JavaScript lower-cases every letter; only two non-ASCII characters become
// ASCII letters by it (U+0130 and the Kelvin sign), so folding ASCII and those
// two gives the same ASCII substrings as JavaScript does. Other non-ASCII text
// is kept as it is, which no ASCII phrase can tell apart.

#include <string>
#include <string_view>

namespace zornes::planning {

/// The UTF-8 text lower-cased for matching ASCII phrases.
std::string lowerForMatching(std::string_view text);

} // namespace zornes::planning
