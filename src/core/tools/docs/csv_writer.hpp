#pragma once
// The CSV writer: headers and rows as they came in the tool's arguments. Every
// cell must be a text; any other value ends the tool with a message naming
// the cell. Pure; any thread.

#include "core/foundation/json.hpp"

#include <string>

namespace zornes::tools {

/// One line per row after the header line, joined by "\n". A cell holding the
/// delimiter, a double quote or a line break is quoted, inner quotes doubled.
std::string generateCsv(const Json& headers, const Json& rows, const std::string& delimiter = ",");

} // namespace zornes::tools
