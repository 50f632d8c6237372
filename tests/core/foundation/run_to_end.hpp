#pragma once
// Runs a coroutine to its end on an io_context the test owns, waiting as well
// for the work it hands to other threads. Test thread only.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace zornes::testing {

template <class T>
T runToEnd(boost::asio::io_context& io, boost::asio::awaitable<T> work)
{
    auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

} // namespace zornes::testing
