/*
 * Runs one io_context on one thread and carries calls from other threads onto it. Starting adds a
 * work guard, so the loop waits for work instead of ending when its queue is empty. A call becomes
 * a coroutine on that context, which asks the method registry and hands the result to a callback;
 * the waiting variant blocks its caller on a promise which that callback fills.
 */
#include "core/foundation/core_runtime.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/slice_watchdog.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <future>
#include <stdexcept>

namespace zornes::core {

namespace asio = boost::asio;

namespace {

/// `context.run()`, one handler at a time, each timed by the slice watchdog. A handler that was ready runs
/// at once; otherwise the loop waits for one, and the watchdog leaves the wait out of the slice.
void runTimed(asio::io_context& context)
{
    for (;;) {
        // A new slice for each pass times every handler on its own.
        watchdog::Slice slice("core");
        if (context.poll_one() > 0)
            continue;
        // poll_one also gives 0 when nothing is ready, so only the stopped flag tells an idle loop
        // from an ended one.
        if (context.stopped())
            return;
        slice.waited();
        if (context.run_one() == 0)
            return;
    }
}

} // namespace

CoreRuntime::CoreRuntime(Sources sources) : m_sources(std::move(sources)) {}

CoreRuntime::~CoreRuntime()
{
    stop();
}

void CoreRuntime::start()
{
    if (m_thread.joinable())
        throw std::logic_error("core thread started twice");
    m_work.emplace(m_context.get_executor());
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "zornes-core");
        // An exception from a handler leaves the running loop; entering it again lets the
        // remaining handlers run. A normal return means the context stopped, and ends the thread.
        for (;;) {
            try {
                if (watchdog::enabled())
                    runTimed(m_context);
                else
                    m_context.run();
                return;
            } catch (const std::exception& e) {
                log::error("[core]", "unhandled error on the core thread: {}", e.what());
            }
        }
    });
    m_threadId = m_thread.get_id();
}

void CoreRuntime::stop()
{
    if (!m_thread.joinable())
        return;
    m_work.reset();
    // Stopping discards handlers still queued; the join then waits only for the one in progress.
    m_context.stop();
    m_thread.join();
    m_threadId = {};
}

void CoreRuntime::invoke(std::string method, Json params, std::function<void(Result<Json>)> done)
{
    asio::co_spawn(
        m_context,
        [this, method = std::move(method), params = std::move(params)]() mutable -> asio::awaitable<Result<Json>> {
            co_return co_await m_methods.call(method, std::move(params));
        },
        [done = std::move(done)](std::exception_ptr error, Result<Json> result) {
            // The error is tested first, because after an exception the result is merely
            // default-constructed and carries no answer.
            if (error)
                done(makeError("internal", "core method failed"));
            else
                done(std::move(result));
        });
}

Result<Json> CoreRuntime::invokeAndWait(std::string method, Json params)
{
    // The core thread has to produce the answer, so blocking it here would wait forever.
    if (runningInThisThread())
        throw std::logic_error("invokeAndWait called on the core thread");
    std::promise<Result<Json>> promise;
    auto answer = promise.get_future();
    invoke(std::move(method), std::move(params), [&promise](Result<Json> result) { promise.set_value(std::move(result)); });
    return answer.get();
}

} // namespace zornes::core
