#pragma once
// The JSON tables that the core shares with the page (data/*.json), compiled in
// at build time. Pure data; any thread.

#include <string_view>

namespace zornes::planning::embedded {

/// data/intent_modes.json: `defaultColor` and the ordered `modes`.
std::string_view intentModesJson();

/// data/output_formats.json: the ordered output formats.
std::string_view outputFormatsJson();

} // namespace zornes::planning::embedded
