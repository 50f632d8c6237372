// Building the code runtimes.
#include "core/tools/code/code_runtimes.hpp"

namespace zornes::tools::code {

namespace {
PythonRuntimeConfig pythonConfig(PythonSandboxOptions sandbox, std::function<std::chrono::milliseconds()> runTimeout)
{
    PythonRuntimeConfig config;
    config.sandbox = std::move(sandbox);
    config.runTimeout = std::move(runTimeout);
    return config;
}
} // namespace

CodeRuntimes::CodeRuntimes(boost::asio::any_io_executor executor, const JavaScriptSandboxSlot& javascript,
                           Sources sources, std::function<std::chrono::milliseconds()> runTimeout,
                           PythonSandboxOptions sandbox)
    : m_python(std::move(executor), pythonConfig(std::move(sandbox), runTimeout)),
      m_execution(m_python, javascript, std::move(sources), runTimeout)
{
}

} // namespace zornes::tools::code
