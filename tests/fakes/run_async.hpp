#pragma once
// Runs one coroutine to its end and hands back its value or rethrows its
// exception. For tests on the calling thread: `runAsync` on a fresh
// io_context (run until it has no more work), `runAsyncOn` on one the test
// keeps (driven one handler at a time until the coroutine ends, for
// contexts that are never out of work, such as one holding warm workers).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace zornes::fakes {

/// `make(executor)` builds the coroutine; it runs on `context` until it returns.
template <class Make>
auto runAsyncOn(boost::asio::io_context& context, Make&& make)
{
    using Awaitable = std::invoke_result_t<Make, boost::asio::io_context::executor_type>;
    using T = typename Awaitable::value_type;
    std::exception_ptr failure;
    bool done = false;
    // A context that ran out of work in an earlier run stays stopped until restarted.
    context.restart();
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(context, make(context.get_executor()), [&](std::exception_ptr e) {
            failure = e;
            done = true;
        });
        while (!done && context.run_one() > 0) {
        }
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        boost::asio::co_spawn(context, make(context.get_executor()), [&](std::exception_ptr e, T value) {
            failure = e;
            done = true;
            if (!e)
                result.emplace(std::move(value));
        });
        while (!done && context.run_one() > 0) {
        }
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

/// `make(executor)` builds the coroutine; it runs until it returns, and the context until it is out of work.
template <class Make>
auto runAsync(Make&& make)
{
    boost::asio::io_context context;
    // Work handed to another thread holds the context's executor until that thread is done with the
    // completion, which can be after the coroutine ended: the context runs out of work before it goes,
    // also when the coroutine ends by an exception.
    struct RunsOutOfWork {
        boost::asio::io_context& context;
        ~RunsOutOfWork() { context.run(); }
    } runsOutOfWork{context};
    return runAsyncOn(context, std::forward<Make>(make));
}

} // namespace zornes::fakes
