#pragma once
// The slice watchdog of GTK's main loop (test builds): each iteration of the
// default main context, from one poll's return to the next poll, is a slice;
// GLib's own kinds of source (idle, timeout, I/O watch, fd, child watch) are
// named in it by their source name. Main thread only; call once, before the
// loop runs. Does nothing when the watchdog is off.

namespace zornes::shell {

void install_main_loop_watchdog();

} // namespace zornes::shell
