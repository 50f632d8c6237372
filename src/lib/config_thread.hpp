#pragma once
// Runs one piece of start-up work on a thread of its own with an 8 MiB stack,
// named after its task, and joins it at once. Called on the main thread
// during start-up only.

#include <functional>
#include <string>

namespace zornes::lib {

inline constexpr std::size_t CONFIG_THREAD_STACK_BYTES = 8 * 1024 * 1024;

/// Runs `work` on the new thread and waits for it. If the thread cannot be
/// created, writes "unable to create thread with 8MiB stack" to standard error
/// and exits with status 1; if `work` throws, writes one line saying that the
/// generated context failed during creation and exits with status 101.
void run_on_config_thread(const std::string& name, const std::function<void()>& work);

} // namespace zornes::lib
