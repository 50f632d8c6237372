#pragma once
// `codeExecutionService`: the one entry for Python and JavaScript runs (the
// code tools and the code fitness check use it). Python goes to the
// sandboxed worker; JavaScript to the installed JavaScript sandbox (without
// one it fails as not available; what a JavaScript run writes to its console
// goes to the application's log, bounded). Every run's failure is in its result,
// except a Python load failure, which throws. Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/sources.hpp"
#include "core/tools/code/javascript_sandbox.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace zornes::tools::code {

class PythonRuntime;

/// The output of every successful JavaScript run.
inline constexpr const char* JAVASCRIPT_SUCCESS_OUTPUT = "JavaScript executed successfully";

struct CodeRunRequest {
    std::string id;
    /// "python"; anything else runs as JavaScript.
    std::string language;
    std::string code;
    /// `context.variables`: names to values.
    Json variables = Json::object();
    /// `options.returnResult`.
    bool returnResult = false;
};

struct CodeRunResult {
    std::string id;
    bool success = false;
    std::string output;
    std::string error;
    Json result = nullptr;
    int64_t executionTime = 0;
};

/// {id, success, output, error, result, executionTime}; `error` only when there is one.
Json toJson(const CodeRunResult& result);

class CodeExecutionService {
public:
    CodeExecutionService(PythonRuntime& python, const JavaScriptSandboxSlot& javascript, Sources sources,
                         std::function<std::chrono::milliseconds()> runTimeout);

    boost::asio::awaitable<CodeRunResult> execute(CodeRunRequest request, CancelSignal signal = nullptr);
    boost::asio::awaitable<CodeRunResult> runPython(std::string code, Json variables, CancelSignal signal = nullptr);
    boost::asio::awaitable<CodeRunResult> runJavaScript(std::string code, Json variables,
                                                        CancelSignal signal = nullptr);
    /// The CSV summary: `output` is its JSON text, `result` the record.
    boost::asio::awaitable<CodeRunResult> analyzeData(std::string csv, std::string prompt = "summary",
                                                      CancelSignal signal = nullptr);

    PythonRuntime& python() { return m_python; }

private:
    boost::asio::awaitable<CodeRunResult> executeJavaScript(CodeRunRequest request, CancelSignal signal);

    PythonRuntime& m_python;
    const JavaScriptSandboxSlot& m_javascript;
    Sources m_sources;
    std::function<std::chrono::milliseconds()> m_runTimeout;
};

} // namespace zornes::tools::code
