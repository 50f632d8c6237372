/*
 * Drives one coroutine on the given io_context until the loop has no work left, then returns its
 * value or rethrows its exception.
 */
#pragma once
// Template part of scripted_gateway.hpp.

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <optional>
#include <stdexcept>

namespace zornes::engine::testing {

template <class T>
T runToEnd(boost::asio::io_context& io, boost::asio::awaitable<T> work)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T result) {
        error = e;
        if (!e)
            value = std::move(result);
        finished = true;
    });
    // A context that has run out of work stays stopped; restarting it lets tests reuse one across
    // calls.
    io.restart();
    io.run();
    if (error)
        std::rethrow_exception(error);
    if (!finished)
        throw std::runtime_error("coroutine did not finish");
    return std::move(*value);
}

} // namespace zornes::engine::testing
