#pragma once
// `runLabelled` runs a coroutine so that every slice of it the core thread
// runs is named for the slice watchdog (the method or call it answers): the
// coroutine runs on an executor that names each piece of work it executes.
// `labelled` gives such an executor, for work spawned apart from the call
// that started it (a run goes on after the send that started it has been
// answered), so that its slices carry its own name, not the call's. With the
// watchdog off the coroutine runs as it is. Core thread.

#include "core/foundation/json.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace zornes::core::watchdog {

/// `executor` naming every piece of work it executes "`kind` `name`" when the watchdog is on; else `executor`.
/// Give it the unnamed executor: names given inside another's slice are left out of the log.
boost::asio::any_io_executor labelled(boost::asio::any_io_executor executor, std::string_view kind, std::string_view name);

/// Awaits `work`, naming its slices "`kind` `name`" when the watchdog is on.
boost::asio::awaitable<Json> runLabelled(std::string_view kind, std::string_view name, boost::asio::awaitable<Json> work);

} // namespace zornes::core::watchdog
