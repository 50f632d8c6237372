#pragma once
// The Python programs of the code runtimes, compiled in from the .py files
// beside this header: the worker, the CSV summary and the chart drawing.

#include <string_view>

namespace zornes::tools::code {

extern const std::string_view PYTHON_WORKER_SOURCE;
extern const std::string_view ANALYZE_DATA_SOURCE;
extern const std::string_view GENERATE_CHART_SOURCE;

} // namespace zornes::tools::code
