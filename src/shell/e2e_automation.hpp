#pragma once
// The runner of a test build's end-to-end page script (see e2e_switch.hpp):
// the body of the script file runs once as an async function in the main
// page after it loaded, with the launch's page secret as its argument
// `secret`, and its JSON result (or error) is written to the result file.
// Built only into test builds. Main thread.

#include "shell/e2e_switch.hpp"

#include <webkit/webkit.h>

#include <string>

namespace zornes::shell {

/// Runs the script in `view`, only once per process.
void run_e2e_script(WebKitWebView* view, const E2eScript& script, const std::string& secret);

/// Told when the main page went (replaced or its web process ended): a script
/// still running there never answers, and its result says why.
void e2e_page_gone(const std::string& why);

} // namespace zornes::shell
