// Charts through the chart program of the Python worker.
#include "core/tools/code/generate_chart.hpp"

#include "core/tools/code/embedded_python.hpp"
#include "core/tools/code/python_runtime.hpp"

namespace zornes::tools::code {

boost::asio::awaitable<Json> generateChart(PythonRuntime& python, ChartRequest request, CancelSignal signal)
{
    PythonExecuteOptions options;
    options.packages = {"pandas", "matplotlib"};
    options.globals = {{"_chart_csv", std::move(request.csv)},
                       {"_chart_type", std::move(request.chartType)},
                       {"_chart_x", std::move(request.xColumn)},
                       {"_chart_y", std::move(request.yColumn)},
                       {"_chart_title", std::move(request.title)}};
    // Named steps: GCC 12 destroys temporaries made inside a co_await expression twice.
    auto running = python.execute(std::string(GENERATE_CHART_SOURCE), std::move(options), std::move(signal));
    auto run = co_await std::move(running);
    if (run.success && run.returnValue.is_string())
        co_return Json{{"success", true}, {"imageBase64", run.returnValue.get<std::string>()}};
    co_return Json{{"success", false}, {"error", run.success ? "The chart program made no image." : run.error}};
}

} // namespace zornes::tools::code
