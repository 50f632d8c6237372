#pragma once
// Awaiting an operation under a cancel signal, the gateway's way: a
// cancellation arrives as CancelledError with the caller's text instead of
// Asio's operation_aborted. Core thread.

#include "core/foundation/cancel_source.hpp"
#include "core/gateway/gateway_types.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <string>

namespace zornes::gateway {

template <class T>
boost::asio::awaitable<T> awaitAbortable(CancelSignal signal, boost::asio::awaitable<T> operation,
                                         std::string abortedText = "Aborted")
{
    try {
        co_return co_await runCancellable(std::move(signal), std::move(operation));
    } catch (const boost::system::system_error& e) {
        if (e.code() == boost::asio::error::operation_aborted)
            throw CancelledError(abortedText);
        throw;
    }
}

} // namespace zornes::gateway
