#pragma once
// The GTK main thread: where every window, web view and WebKit reply lives.
// `run_on_main` is the one way other threads reach it.

#include <functional>

namespace zornes::shell {

/// Records the calling thread as the main thread. Call once, first thing.
void mark_main_thread();

bool on_main_thread();

/// Runs `work` on the main thread: at once when called there, otherwise from
/// the main loop's next iteration. Any thread.
void run_on_main(std::function<void()> work);

} // namespace zornes::shell
