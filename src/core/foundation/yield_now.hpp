#pragma once
// Lets the other work waiting on a coroutine's executor run before it goes
// on: a long stretch of core-thread writes calls it every few steps so that
// callers are answered in between. Core thread, or any executor.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zornes::core {

/// Resumes after the handlers already queued on the caller's executor.
inline boost::asio::awaitable<void> yieldNow()
{
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

} // namespace zornes::core
