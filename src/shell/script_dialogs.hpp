#pragma once
// The page's alert and confirm as native message boxes. The page's script
// waits for the answer as in a plain browser; the GTK loop does not, since the
// box is answered asynchronously. Other kinds keep WebKit's own dialogs.
// Main thread.

#include <webkit/webkit.h>

namespace zornes::shell {

/// Connects the web view's `script-dialog` signal.
void attach_script_dialogs(WebKitWebView* view);

} // namespace zornes::shell
