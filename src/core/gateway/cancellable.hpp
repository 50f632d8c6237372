#pragma once
// Awaiting under a run's cancel signal: an operation whose waits end when the
// signal is cancelled, and the check between steps, both reading as
// CancelledError with the signal's reason. Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/gateway/gateway_types.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace zornes::gateway {

/// Awaits `operation` so that cancelling `signal` stops it with CancelledError.
template <class T>
boost::asio::awaitable<T> cancellable(CancelSignal signal, boost::asio::awaitable<T> operation)
{
    try {
        co_return co_await runCancellable(signal, std::move(operation));
    } catch (const boost::system::system_error&) {
        if (signal && signal->cancelled())
            throw CancelledError(signal->reason());
        throw;
    }
}

/// Throws CancelledError when `signal` is cancelled.
inline void throwIfCancelled(const CancelSignal& signal)
{
    if (signal && signal->cancelled())
        throw CancelledError(signal->reason());
}

} // namespace zornes::gateway
