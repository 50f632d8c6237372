#include "core/tools/code/javascript_sandbox.hpp"

namespace zornes::tools::code {

boost::asio::awaitable<JavaScriptAnswer> JavaScriptSandboxSlot::run(JavaScriptRun run, CancelSignal signal) const
{
    // The sandbox stays alive for the run even if another is installed meanwhile.
    std::shared_ptr<JavaScriptSandbox> sandbox = m_sandbox;
    if (!sandbox)
        throw CoreError(JAVASCRIPT_UNAVAILABLE, JAVASCRIPT_UNAVAILABLE_TEXT);
    auto running = sandbox->run(std::move(run), std::move(signal));
    co_return co_await std::move(running);
}

} // namespace zornes::tools::code
