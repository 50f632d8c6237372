#pragma once
// `FreedMemoryReturn` hands the heap pages the allocator keeps after a burst
// of work (a run's texts, views and replies, freed when it ends) back to the
// system, a moment after the burst, so that resident memory does not creep up
// with use. The return walks every heap and takes a fraction of a second on a
// large one, so it runs on a thread the owner holds, never on the caller's. A
// call while a return is pending joins it. The owner's end drops a pending
// return and waits for one under way, so nothing runs (or logs) after it.
// `soon` from any thread.

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>

namespace zornes::core {

class FreedMemoryReturn {
public:
    FreedMemoryReturn() = default;
    ~FreedMemoryReturn();
    FreedMemoryReturn(const FreedMemoryReturn&) = delete;
    FreedMemoryReturn& operator=(const FreedMemoryReturn&) = delete;

    /// Returns freed memory `delay` from now, unless a return is already pending.
    void soon(std::chrono::milliseconds delay = std::chrono::seconds(1));

private:
    boost::asio::thread_pool m_thread{1};
    std::atomic<bool> m_pending{false};
};

/// Returns freed memory at once, on the calling thread; the time it took.
std::chrono::microseconds returnFreedMemoryNow();

} // namespace zornes::core
