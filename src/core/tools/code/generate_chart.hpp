#pragma once
// `generateChart`: draws CSV text as a PNG in the Python worker. The CSV, the
// chart type, the column names and the title reach Python as data, never as
// program text. Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace zornes::tools::code {

class PythonRuntime;

struct ChartRequest {
    std::string csv;
    /// "bar", "line", "scatter", "histogram" or "pie"; any other type draws nothing.
    std::string chartType;
    std::string xColumn;
    std::string yColumn;
    /// "Chart" when empty.
    std::string title;
};

/// {success true, imageBase64} or {success false, error} (a missing column, unreadable
/// CSV or missing package). Throws only when the Python runtime cannot load.
boost::asio::awaitable<Json> generateChart(PythonRuntime& python, ChartRequest request, CancelSignal signal = nullptr);

} // namespace zornes::tools::code
