// Python and JavaScript runs behind one request shape.
#include "core/tools/code/code_execution_service.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/result.hpp"
#include "core/tools/code/embedded_python.hpp"
#include "core/tools/code/python_runtime.hpp"

#include <algorithm>

namespace asio = boost::asio;

namespace zornes::tools::code {

namespace {
constexpr std::string_view CONSOLE_PREFIX = "[codeExecution]";

int64_t millisSince(std::chrono::steady_clock::time_point started)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}

/// What the run wrote to its console, into the application's log: at most `CONSOLE_LINES_KEPT` lines, then one
/// line that counts the rest.
void logConsole(const std::string& runId, const JavaScriptAnswer& answer)
{
    const std::size_t shown = std::min(answer.console.size(), CONSOLE_LINES_KEPT);
    for (std::size_t i = 0; i < shown; ++i) {
        const ConsoleLine& line = answer.console[i];
        log::write(line.error ? log::Level::Warn : log::Level::Info, CONSOLE_PREFIX,
                   fmt::format("JavaScript run {} console.{}: {}", runId, line.error ? "error" : "log", line.text));
    }
    const std::size_t dropped = answer.consoleDropped + (answer.console.size() - shown);
    if (dropped > 0)
        log::info(CONSOLE_PREFIX, "JavaScript run {}: {} more console line{} not logged (a run logs at most {})",
                  runId, dropped, dropped == 1 ? " was" : "s were", CONSOLE_LINES_KEPT);
}
} // namespace

Json toJson(const CodeRunResult& result)
{
    Json out = {{"id", result.id}, {"success", result.success}, {"output", result.output}};
    if (!result.error.empty())
        out["error"] = result.error;
    out["result"] = result.result;
    out["executionTime"] = result.executionTime;
    return out;
}

CodeExecutionService::CodeExecutionService(PythonRuntime& python, const JavaScriptSandboxSlot& javascript,
                                           Sources sources, std::function<std::chrono::milliseconds()> runTimeout)
    : m_python(python), m_javascript(javascript), m_sources(std::move(sources)), m_runTimeout(std::move(runTimeout))
{
}

asio::awaitable<CodeRunResult> CodeExecutionService::execute(CodeRunRequest request, CancelSignal signal)
{
    if (request.language != "python")
    {
        // Named steps: GCC 12 destroys temporaries made inside a co_await expression twice.
        auto task = executeJavaScript(std::move(request), std::move(signal));
        co_return co_await std::move(task);
    }
    PythonExecuteOptions options;
    options.globals = request.variables.is_object() ? request.variables : Json::object();
    auto running = m_python.execute(request.code, std::move(options), std::move(signal));
    auto run = co_await std::move(running);
    CodeRunResult result;
    result.id = request.id;
    result.success = run.success;
    result.output = run.output;
    result.error = run.error;
    if (request.returnResult)
        result.result = run.returnValue;
    result.executionTime = run.executionTime;
    co_return result;
}

asio::awaitable<CodeRunResult> CodeExecutionService::executeJavaScript(CodeRunRequest request, CancelSignal signal)
{
    auto started = std::chrono::steady_clock::now();
    CodeRunResult result;
    result.id = request.id;
    JavaScriptRun run{std::move(request.code),
                      request.variables.is_object() ? std::move(request.variables) : Json::object(), m_runTimeout()};
    JavaScriptAnswer answer;
    try {
        auto running = m_javascript.run(std::move(run), std::move(signal));
        answer = co_await std::move(running);
    } catch (const CoreError& e) {
        if (e.code() != JAVASCRIPT_UNAVAILABLE)
            throw;
        answer.error = e.what();
    }
    result.executionTime = millisSince(started);
    logConsole(result.id, answer);
    result.success = answer.success;
    result.output = answer.success ? JAVASCRIPT_SUCCESS_OUTPUT : "";
    result.error = answer.error;
    if (answer.success && request.returnResult)
        result.result = std::move(answer.result);
    co_return result;
}

asio::awaitable<CodeRunResult> CodeExecutionService::runPython(std::string code, Json variables, CancelSignal signal)
{
    CodeRunRequest request{randomUuid(m_sources), "python", std::move(code), std::move(variables), true};
    auto task = execute(std::move(request), std::move(signal));
    co_return co_await std::move(task);
}

asio::awaitable<CodeRunResult> CodeExecutionService::runJavaScript(std::string code, Json variables,
                                                                   CancelSignal signal)
{
    CodeRunRequest request{randomUuid(m_sources), "javascript", std::move(code), std::move(variables), true};
    auto task = execute(std::move(request), std::move(signal));
    co_return co_await std::move(task);
}

asio::awaitable<CodeRunResult> CodeExecutionService::analyzeData(std::string csv, std::string prompt,
                                                                 CancelSignal signal)
{
    Json variables = {{"_csv_content", std::move(csv)}, {"_analysis_prompt", std::move(prompt)}};
    auto task = runPython(std::string(ANALYZE_DATA_SOURCE), std::move(variables), std::move(signal));
    co_return co_await std::move(task);
}

} // namespace zornes::tools::code
