#pragma once
// The wait of pacing and retries, injectable so tests never sleep: the real
// one is a steady timer on the calling coroutine's executor, cancelled with
// that coroutine (it then throws operation_aborted). Core thread.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>

namespace zornes::gateway {

using Sleeper = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

/// Waits on an asio::steady_timer.
Sleeper timerSleeper();

} // namespace zornes::gateway
