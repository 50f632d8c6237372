// The code tools: arguments in, results shaped for the model.
#include "core/tools/code/code_tools.hpp"

#include "core/foundation/base64.hpp"
#include "core/foundation/result.hpp"
#include "core/tools/code/code_runtimes.hpp"
#include "core/tools/code/generate_chart.hpp"

namespace asio = boost::asio;

namespace zornes::tools::code {

namespace {

/// The text under `key`, or none when absent or not a text.
std::optional<std::string> textField(const Json& payload, const char* key)
{
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::string requireCode(const Json& payload, std::string_view tool)
{
    auto code = textField(payload, "code");
    if (!code)
        throw CoreError("invalid_params", std::string(tool) + " needs its \"code\" as a text.");
    return *code;
}

Json variablesOf(const Json& payload)
{
    auto it = payload.find("variables");
    return it != payload.end() && it->is_object() ? *it : Json::object();
}

bool isNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

std::string chartFileName(std::string_view title)
{
    if (title.empty())
        title = "chart";
    std::string name;
    bool inRun = false;
    for (char c : title) {
        if (isNameCharacter(c)) {
            name.push_back(c);
            inRun = false;
        } else if (!inRun) {
            name.push_back('_');
            inRun = true;
        }
    }
    return name + ".png";
}

void addCodeTools(ToolOperations& operations, CodeRuntimes& runtimes)
{
    operations["code_execute_python"] = [&runtimes](Json payload, CancelSignal signal) -> asio::awaitable<gateway::ToolOutput> {
        auto code = requireCode(payload, "code_execute_python");
        auto task = runtimes.execution().runPython(std::move(code), variablesOf(payload), signal);
        auto result = co_await std::move(task);
        co_return gateway::ToolOutput{toJson(result), std::nullopt};
    };
    operations["code_execute_javascript"] = [&runtimes](Json payload, CancelSignal signal) -> asio::awaitable<gateway::ToolOutput> {
        auto code = requireCode(payload, "code_execute_javascript");
        auto task = runtimes.execution().runJavaScript(std::move(code), variablesOf(payload), signal);
        auto result = co_await std::move(task);
        co_return gateway::ToolOutput{toJson(result), std::nullopt};
    };
    operations["code_execute_node"] = [&runtimes](Json payload, CancelSignal) -> asio::awaitable<gateway::ToolOutput> {
        auto result = runtimes.node().execute(nodeRunRequestFromJson(payload));
        co_return gateway::ToolOutput{toJson(result), std::nullopt};
    };
    operations["data_analysis"] = [&runtimes](Json payload, CancelSignal signal) -> asio::awaitable<gateway::ToolOutput> {
        auto csv = textField(payload, "csvContent");
        if (!csv)
            csv = textField(payload, "csvData");
        auto prompt = textField(payload, "analysisPrompt");
        auto task = runtimes.execution().analyzeData(csv.value_or(""), prompt && !prompt->empty() ? *prompt : "summary",
                                                     signal);
        auto result = co_await std::move(task);
        co_return gateway::ToolOutput{toJson(result), std::nullopt};
    };
    operations["chart_generate"] = [&runtimes](Json payload, CancelSignal signal) -> asio::awaitable<gateway::ToolOutput> {
        // An undeclared "csvData" comes first here (data_analysis prefers "csvContent").
        auto csv = textField(payload, "csvData");
        if (!csv)
            csv = textField(payload, "csvContent");
        if (!csv || csv->find_first_not_of(" \t\r\n") == std::string::npos)
            co_return gateway::ToolOutput{
                Json{{"success", false},
                     {"error", "The argument \"csvContent\" is missing: give the chart's data as CSV text with a "
                               "header line."}},
                std::nullopt};
        auto chartType = textField(payload, "chartType").value_or("");
        ChartRequest request{csv.value_or(""), chartType, textField(payload, "xColumn").value_or(""),
                             textField(payload, "yColumn").value_or(""), textField(payload, "title").value_or("")};
        std::string title = request.title;
        auto drawing = generateChart(runtimes.python(), std::move(request), signal);
        Json chart = co_await std::move(drawing);
        if (!chart.value("success", false) || !chart.contains("imageBase64"))
            co_return gateway::ToolOutput{std::move(chart), std::nullopt};
        auto bytes = base64Decode(chart["imageBase64"].get<std::string>());
        if (!bytes)
            co_return gateway::ToolOutput{Json{{"success", false}, {"error", "The chart image was not valid Base64."}},
                                          std::nullopt};
        gateway::ToolBinary file;
        file.size = static_cast<int64_t>(bytes->size());
        file.data = std::move(*bytes);
        file.name = chartFileName(title);
        file.mimeType = "image/png";
        file.metadata = Json{{"chartType", chartType}};
        co_return gateway::ToolOutput{nullptr, std::move(file)};
    };
}

} // namespace zornes::tools::code
