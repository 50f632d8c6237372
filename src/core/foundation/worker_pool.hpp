#pragma once
// A few threads for blocking work (a keyring round trip that may wait for the
// user, a large file), so that the core thread never stalls. A coroutine
// hands the work over with `run` and resumes on its own executor with the
// result or the exception. Destroying the pool waits for work under way.
// `run` may be awaited from any executor; a cancellation of the awaiting
// coroutine does not reach work already handed over. `spawn` runs a whole
// coroutine, its I/O included, on a strand of the pool; `post` hands over
// work that nobody awaits.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <type_traits>

namespace zornes::core {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads = 1) : m_pool(threads) {}
    ~WorkerPool() { m_pool.join(); }

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Calls `work()` on a pool thread; the caller resumes on its own executor.
    template <class Work>
    boost::asio::awaitable<std::invoke_result_t<Work&>> run(Work work)
    {
        // Named steps: GCC 12 destroys temporaries made inside a co_await expression twice.
        auto task = call(std::move(work));
        // Work handed over cannot be stopped, so no cancellation is bound to it: Boost 1.81 posts a
        // cancellation to the pool with a pointer into the spawned work's state, which finished work has
        // already freed.
        auto spawned = boost::asio::co_spawn(
            m_pool.get_executor(), std::move(task),
            boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
        co_return co_await std::move(spawned);
    }

    /// Runs the coroutine `make()` gives on a strand of the pool; the caller resumes on its own executor.
    template <class Make>
    std::invoke_result_t<Make&> spawn(Make make)
    {
        auto strand = boost::asio::make_strand(m_pool.get_executor());
        auto spawned = boost::asio::co_spawn(strand, make(), boost::asio::use_awaitable);
        co_return co_await std::move(spawned);
    }

    /// Calls `work()` on a pool thread, unawaited; `work` must not throw.
    template <class Work>
    void post(Work work)
    {
        boost::asio::post(m_pool, std::move(work));
    }

private:
    template <class Work>
    static boost::asio::awaitable<std::invoke_result_t<Work&>> call(Work work)
    {
        co_return work();
    }

    boost::asio::thread_pool m_pool;
};

} // namespace zornes::core
