#include "core/fitness/runtime_code_runner.hpp"

#include "core/fitness/javascript_module_forms.hpp"
#include "core/tools/code/javascript_sandbox.hpp"
#include "core/tools/code/python_runtime.hpp"

#include <stdexcept>

namespace zornes::fitness {

namespace {
/// The module name a check runs under, so that a script's `__main__` block stays out.
constexpr const char* CHECK_MODULE_NAME = "__zornes_check__";
}

std::string javascriptCapturingConsole(const std::string& program)
{
    // The program runs in a function of its own, so its declarations cannot clash with the collector;
    // CommonJS code finds `module`, `exports` and a `require` that names what it cannot give.
    return "const __kzLines = [];\n"
           "const __kzWrite = (...args) => { __kzLines.push(args.map((a) => typeof a === \"string\" ? a : "
           "(() => { try { return JSON.stringify(a) ?? String(a); } catch { return String(a); } })()).join(\" \")); };\n"
           "const __kzConsole = { log: __kzWrite, error: __kzWrite, warn: __kzWrite, info: __kzWrite };\n"
           "const __kzModule = { exports: {} };\n"
           "const __kzRequire = (name) => { throw new Error(\"" + std::string(UNAVAILABLE_MODULE_MARK) +
        "\" + String(name)); };\n"
        "try {\n"
        "  ((console, module, exports, require) => {\n" +
        program +
        "\n  })(__kzConsole, __kzModule, __kzModule.exports, __kzRequire);\n"
        "} catch (error) {\n"
        "  const output = __kzLines.join(\"\\n\");\n"
        "  const message = error && error.stack ? String(error.stack) : String(error);\n"
        "  throw new Error(output ? message + \"\\n--- output ---\\n\" + output : message);\n"
        "}\n"
        "return __kzLines.join(\"\\n\");\n";
}

boost::asio::awaitable<CodeRunOutcome> RuntimeCodeRunner::run(std::string language, std::string program,
    CancelSignal signal)
{
    const auto limit = m_runTimeout();
    if (language == "python") {
        tools::code::PythonExecuteOptions options;
        options.isolated = tools::code::PythonExecuteOptions::Isolation{
            CHECK_MODULE_NAME, std::chrono::ceil<std::chrono::seconds>(limit).count()};
        auto running = m_python.execute(std::move(program), std::move(options), std::move(signal));
        auto run = co_await std::move(running);
        // A program that outlives its limit fails as a JavaScript one does; any other runtime failure is the runtime's.
        if (run.runtimeFailure && !run.timedOut)
            throw std::runtime_error(run.error);
        co_return CodeRunOutcome{run.success, run.output, run.error};
    }
    FunctionBodyForm form = asFunctionBody(program);
    if (form.importedModule)
        throw std::runtime_error(unavailableModuleReason(*form.importedModule));
    tools::code::JavaScriptRun run{javascriptCapturingConsole(form.body), Json::object(), limit};
    auto running = m_javascript.run(std::move(run), std::move(signal));
    tools::code::JavaScriptAnswer answer = co_await std::move(running);
    if (answer.runtimeFailure)
        throw std::runtime_error(answer.error);
    CodeRunOutcome outcome;
    outcome.success = answer.success;
    outcome.error = answer.error;
    if (outcome.success && answer.result.is_string())
        outcome.output = answer.result.get<std::string>();
    if (auto module = outcome.success ? std::nullopt : unavailableModuleIn(outcome.error))
        throw std::runtime_error(unavailableModuleReason(*module));
    co_return outcome;
}

} // namespace zornes::fitness
