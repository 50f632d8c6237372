#pragma once
// The code check's runner over the application's code runtimes: Python in
// the sandboxed worker, each check in a fresh namespace and process of its
// own; JavaScript in the page's isolated evaluator with a `console` whose log
// and error calls are collected as the run's output. A runtime that cannot
// run the program (no sandbox, no page, a worker that died) throws.
// Core thread only.

#include "core/fitness/fitness_context.hpp"

#include <chrono>
#include <functional>

namespace zornes::page_services {
class PageServiceChannel;
}
namespace zornes::tools::code {
class PythonRuntime;
}

namespace zornes::fitness {

/// The program wrapped so that every console line comes back as its result.
std::string javascriptCapturingConsole(const std::string& program);

class RuntimeCodeRunner : public CodeRunner {
public:
    RuntimeCodeRunner(tools::code::PythonRuntime& python, page_services::PageServiceChannel& page,
        std::function<std::chrono::milliseconds()> runTimeout)
        : m_python(python), m_page(page), m_runTimeout(std::move(runTimeout))
    {
    }

    boost::asio::awaitable<CodeRunOutcome> run(std::string language, std::string program, CancelSignal signal) override;

private:
    tools::code::PythonRuntime& m_python;
    page_services::PageServiceChannel& m_page;
    std::function<std::chrono::milliseconds()> m_runTimeout;
};

} // namespace zornes::fitness
