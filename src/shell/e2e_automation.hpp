#pragma once
// A test-only hook, inert unless the environment asks for it: with
// ZORNES_E2E_SCRIPT naming a file, the body of that file runs once as an async
// function in the main page after it loaded, and its JSON result (or error) is
// written to the file named by ZORNES_E2E_RESULT. Main thread.

#include <webkit/webkit.h>

namespace zornes::shell {

/// True when the environment names a script.
bool e2e_script_requested();

/// Runs the script in `view`; does nothing unless requested, and only once per process.
void run_e2e_script(WebKitWebView* view);

} // namespace zornes::shell
