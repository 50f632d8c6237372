#pragma once
// Names of produced files that a model chose. They become download names and
// entries of exported archives, so each is reduced to a plain base name: the
// text after the last "/" or "\", without control characters, never empty,
// "." or "..", and at most 255 bytes. Pure; any thread.

#include <optional>
#include <string>

namespace zornes::tools {

/// The base name of `chosen`, or `fallback` when none is left (or none was chosen).
std::string outputFileName(const std::optional<std::string>& chosen, const std::string& fallback);

} // namespace zornes::tools
