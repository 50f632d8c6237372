#pragma once
// Hands the heap pages the allocator keeps after a burst of work (a run's
// texts, views and replies, freed when it ends) back to the system, a moment
// after the burst, so that resident memory does not creep up with use. The
// return walks every heap and takes a fraction of a second on a large one, so
// it runs on a thread of its own, never on the caller's. A call while a return
// is pending joins it. Any thread.

#include <chrono>

namespace zornes::core {

/// Returns freed memory `delay` from now, unless a return is already pending.
void returnFreedMemorySoon(std::chrono::milliseconds delay = std::chrono::seconds(1));

/// Returns freed memory at once, on the calling thread; the time it took.
std::chrono::microseconds returnFreedMemoryNow();

} // namespace zornes::core
