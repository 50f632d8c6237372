#pragma once
// Holds the one thread of a worker pool until released, so that work handed
// to the pool meanwhile stays in flight: a test can show what the core does
// while it waits (answers other calls, sees writes made meanwhile).

#include "core/foundation/worker_pool.hpp"
#include "fakes/run_async.hpp"

#include <future>
#include <thread>

namespace zornes::core::testing {

class HeldWorker {
public:
    /// Returns once the pool's thread is held.
    explicit HeldWorker(WorkerPool& pool)
    {
        auto held = m_held.get_future();
        m_thread = std::thread([this, &pool, gate = m_gate.get_future()]() mutable {
            fakes::runAsync([&](auto) {
                return pool.run([&] {
                    m_held.set_value();
                    gate.wait();
                    return true;
                });
            });
        });
        held.wait();
    }
    ~HeldWorker() { release(); }

    HeldWorker(const HeldWorker&) = delete;
    HeldWorker& operator=(const HeldWorker&) = delete;

    void release()
    {
        if (!m_thread.joinable())
            return;
        m_gate.set_value();
        m_thread.join();
    }

private:
    std::promise<void> m_held;
    std::promise<void> m_gate;
    std::thread m_thread;
};

} // namespace zornes::core::testing
