#pragma once
// The agent tool operations of the code runtimes: code_execute_python,
// code_execute_javascript, code_execute_node, data_analysis and
// chart_generate, with their results shaped for the executor (a chart comes
// back as a PNG file named after its title). Core thread only.

#include "core/tools/tool_operation.hpp"

#include <string>
#include <string_view>

namespace zornes::tools::code {

class CodeRuntimes;

/// Adds the five operations; `runtimes` must outlive the table.
void addCodeTools(ToolOperations& operations, CodeRuntimes& runtimes);

/// The chart's file name: the title ("chart" when empty) with every run of
/// characters outside [A-Za-z0-9_-] made one "_", plus ".png".
std::string chartFileName(std::string_view title);

} // namespace zornes::tools::code
