#pragma once
// Where model-written JavaScript runs: never in the main page, always in a
// sandbox the shell gives (a hidden web view with a process of its own, no
// network, a memory and a time limit). The core holds the sandbox in a slot,
// empty until the shell installs one; a run without one fails as not
// available. The code is the body of a strict-mode async function of
// `console` and the given variables; the answer is what it returns. Core
// thread only; a sandbox resumes its caller on the caller's executor.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace zornes::tools::code {

/// The error code and text of a run when no sandbox is installed.
inline constexpr const char* JAVASCRIPT_UNAVAILABLE = "not_available";
inline constexpr const char* JAVASCRIPT_UNAVAILABLE_TEXT =
    "JavaScript runs are not available: the window's JavaScript sandbox is not running.";

struct JavaScriptRun {
    std::string code;
    /// Names to values; each becomes a parameter of the code.
    Json variables = Json::object();
    /// The run is stopped (its process ended) past this.
    std::chrono::milliseconds timeout{60'000};
};

struct JavaScriptAnswer {
    bool success = false;
    /// What the code returned (its JSON form); null for nothing.
    Json result = nullptr;
    /// Why it failed (its exception's message, the time limit, the memory limit).
    std::string error;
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
