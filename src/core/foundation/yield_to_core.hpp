#pragma once
// A pause in a long piece of core work: the coroutine lets every handler
// already queued on its executor run, then goes on. Core thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zornes::core {

inline boost::asio::awaitable<void> yieldToCore()
{
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

} // namespace zornes::core
