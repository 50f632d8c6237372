#pragma once
// The code check's runner over the application's code runtimes: Python in
// the sandboxed worker, each check in a fresh namespace and process of its
// own; JavaScript in the installed JavaScript sandbox with a `console` whose
// log and error calls are collected as the run's output. A program stopped
// at its time limit is a failed run, in either language; a runtime that
// cannot run the program (no sandbox, a worker that died) throws.
// Core thread only.

#include "core/fitness/fitness_context.hpp"

#include <chrono>
#include <functional>

namespace zornes::tools::code {
class JavaScriptSandboxSlot;
class PythonRuntime;
}

namespace zornes::fitness {

/// The program wrapped so that every console line comes back as its result.
std::string javascriptCapturingConsole(const std::string& program);

class RuntimeCodeRunner : public CodeRunner {
public:
    RuntimeCodeRunner(tools::code::PythonRuntime& python, const tools::code::JavaScriptSandboxSlot& javascript,
        std::function<std::chrono::milliseconds()> runTimeout)
        : m_python(python), m_javascript(javascript), m_runTimeout(std::move(runTimeout))
    {
    }

    boost::asio::awaitable<CodeRunOutcome> run(std::string language, std::string program, CancelSignal signal) override;

private:
    tools::code::PythonRuntime& m_python;
    const tools::code::JavaScriptSandboxSlot& m_javascript;
    std::function<std::chrono::milliseconds()> m_runTimeout;
};

} // namespace zornes::fitness
