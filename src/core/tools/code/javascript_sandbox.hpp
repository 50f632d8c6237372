#pragma once
// Where model-written JavaScript runs: never in the main page or a web
// process, always in a sandbox the application installs at launch (the
// sandboxed JavaScriptCore worker: no network, a memory and a time limit).
// The core holds the sandbox in a slot, empty until one is installed; a run
// without one fails as not available. The code is the body of a strict-mode async function of
// `console` and the given variables; the answer is what it returns and what
// it wrote to `console.log` and `console.error` (bounded). Core
// thread only; a sandbox resumes its caller on the caller's executor.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zornes::tools::code {

/// The error code and text of a run when no sandbox is installed.
inline constexpr const char* JAVASCRIPT_UNAVAILABLE = "not_available";
inline constexpr const char* JAVASCRIPT_UNAVAILABLE_TEXT =
    "JavaScript runs are not available: the JavaScript sandbox is not installed.";

struct JavaScriptRun {
    std::string code;
    /// Names to values; each becomes a parameter of the code.
    Json variables = Json::object();
    /// The run is stopped (its process ended) past this.
    std::chrono::milliseconds timeout{60'000};
};

/// The most console lines a run hands back, and the longest line in UTF-16 units; the sandbox counts the
/// lines past the first and cuts longer lines, so a flood of output costs neither memory nor log.
inline constexpr std::size_t CONSOLE_LINES_KEPT = 200;
inline constexpr std::size_t CONSOLE_LINE_LENGTH = 2'000;

/// One call of the run's `console.log` or `console.error`, its arguments joined by blanks.
struct ConsoleLine {
    bool error = false;
    std::string text;
};

struct JavaScriptAnswer {
    bool success = false;
    /// What the code returned (its JSON form); null for nothing.
    Json result = nullptr;
    /// Why it failed (its exception's message, the time limit, the memory limit).
    std::string error;
    /// What the code wrote to the console, in order, at most `CONSOLE_LINES_KEPT` lines.
    std::vector<ConsoleLine> console;
    /// Console lines written past those kept.
    std::size_t consoleDropped = 0;
    /// The run ended without the code's own answer: the sandbox could not start, died or answered
    /// unreadably (its time and memory limits are the code's doing, not the runtime's).
    bool runtimeFailure = false;
};

class JavaScriptSandbox {
public:
    virtual ~JavaScriptSandbox() = default;
    /// Runs the code once; every failure of the code is in the answer, a cancel throws.
    virtual boost::asio::awaitable<JavaScriptAnswer> run(JavaScriptRun run, CancelSignal signal) = 0;
};

/// The sandbox the shell installed, if any.
class JavaScriptSandboxSlot {
public:
    void install(std::shared_ptr<JavaScriptSandbox> sandbox) { m_sandbox = std::move(sandbox); }

    /// Runs in the installed sandbox; without one it throws `CoreError` "not_available".
    boost::asio::awaitable<JavaScriptAnswer> run(JavaScriptRun run, CancelSignal signal) const;

private:
    std::shared_ptr<JavaScriptSandbox> m_sandbox;
};

} // namespace zornes::tools::code
