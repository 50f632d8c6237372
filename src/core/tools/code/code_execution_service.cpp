// Python and JavaScript runs behind one request shape.
#include "core/tools/code/code_execution_service.hpp"

#include "core/foundation/result.hpp"
#include "core/page_services/page_service_channel.hpp"
#include "core/tools/code/embedded_python.hpp"
#include "core/tools/code/python_runtime.hpp"

namespace asio = boost::asio;

namespace zornes::tools::code {

namespace {
/// The page ends a run at the limit itself; the core waits this much longer for that answer.
constexpr std::chrono::milliseconds PAGE_ANSWER_GRACE{5'000};

int64_t millisSince(std::chrono::steady_clock::time_point started)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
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

CodeExecutionService::CodeExecutionService(PythonRuntime& python, page_services::PageServiceChannel& page,
                                           Sources sources, std::function<std::chrono::milliseconds()> runTimeout)
    : m_python(python), m_page(page), m_sources(std::move(sources)), m_runTimeout(std::move(runTimeout))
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
    auto limit = m_runTimeout();
    CodeRunResult result;
    result.id = request.id;
    Json params = {{"code", request.code},
                   {"variables", request.variables.is_object() ? request.variables : Json::object()},
                   {"timeoutMs", limit.count()}};
    std::string failure;
    Json answer;
    try {
        auto asking = m_page.request(RUN_JAVASCRIPT_SERVICE, std::move(params), limit + PAGE_ANSWER_GRACE, signal);
        answer = co_await std::move(asking);
    } catch (const CoreError& e) {
        failure = e.error().code == page_services::NOT_AVAILABLE
                      ? "JavaScript runs are not available: no page is attached to run them."
                      : e.what();
    }
    result.executionTime = millisSince(started);
    if (!failure.empty()) {
        result.error = failure;
        co_return result;
    }
    if (!answer.is_object()) {
        result.error = "The page answered the JavaScript run with no result.";
        co_return result;
    }
    result.success = answer.value("success", false);
    result.output = result.success ? answer.value("output", "") : "";
    result.error = answer.value("error", "");
    if (result.success && request.returnResult && answer.contains("result"))
        result.result = answer["result"];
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
