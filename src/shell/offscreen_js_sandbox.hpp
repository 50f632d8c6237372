#pragma once
// The sandbox of model-written JavaScript: each run gets a hidden web view of
// its own, in a web context of its own (so a web process of its own, held to
// a memory limit past which it is killed), an ephemeral network session whose
// every request is sent to a proxy that is never there, no message handlers,
// a content security policy that lets nothing load (only the run's own code
// is evaluated), and no navigation but its blank page. A run past its time
// limit has its web process terminated. The core awaits `run` on its own
// thread; the web view lives on the GTK main thread.

#include "core/tools/code/javascript_sandbox.hpp"

#include <cstdint>

namespace zornes::shell {

/// The memory a run's web process may use before it is killed.
inline constexpr uint64_t JS_SANDBOX_MEMORY_LIMIT_MB = 512;

class OffscreenJsSandbox : public tools::code::JavaScriptSandbox {
public:
    /// Resumes on the caller's executor; ends within the run's time limit (plus the main loop's latency).
    boost::asio::awaitable<tools::code::JavaScriptAnswer> run(tools::code::JavaScriptRun run,
        CancelSignal signal) override;
};

} // namespace zornes::shell
