#pragma once
// Runs one coroutine to its end on a fresh io_context and hands back its
// value or rethrows its exception. For tests on the calling thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace zornes::fakes {

/// `make(executor)` builds the coroutine; it runs until it returns.
template <class Make>
auto runAsync(Make&& make)
{
    using Awaitable = std::invoke_result_t<Make, boost::asio::io_context::executor_type>;
    using T = typename Awaitable::value_type;
    boost::asio::io_context context;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(context, make(context.get_executor()), [&](std::exception_ptr e) { failure = e; });
        context.run();
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        boost::asio::co_spawn(context, make(context.get_executor()), [&](std::exception_ptr e, T value) {
            failure = e;
            if (!e)
                result.emplace(std::move(value));
        });
        context.run();
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

} // namespace zornes::fakes
