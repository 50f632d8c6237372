#pragma once
// The code runtimes of the application: the Python worker, the code run
// service over it and the JavaScript sandbox, and the Node container. The
// Python worker starts with the first Python run, not at launch. Core thread
// only.

#include "core/foundation/sources.hpp"
#include "core/tools/code/code_execution_service.hpp"
#include "core/tools/code/node_container_service.hpp"
#include "core/tools/code/python_runtime.hpp"

#include <boost/asio/any_io_executor.hpp>

namespace zornes::tools::code {

class CodeRuntimes {
public:
    CodeRuntimes(boost::asio::any_io_executor executor, const JavaScriptSandboxSlot& javascript, Sources sources,
                 std::function<std::chrono::milliseconds()> runTimeout, PythonSandboxOptions sandbox = {});

    PythonRuntime& python() { return m_python; }
    CodeExecutionService& execution() { return m_execution; }
    const NodeContainerService& node() const { return m_node; }

private:
    PythonRuntime m_python;
    CodeExecutionService m_execution;
    NodeContainerService m_node;
};

} // namespace zornes::tools::code
