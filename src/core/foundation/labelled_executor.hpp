#pragma once
// `runLabelled` runs a coroutine so that every slice of it the core thread
// runs is named for the slice watchdog (the method or call it answers): the
// coroutine runs on an executor that names each piece of work it executes.
// With the watchdog off the coroutine runs as it is. Core thread.

#include "core/foundation/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace zornes::core::watchdog {

/// Awaits `work`, naming its slices "`kind` `name`" when the watchdog is on.
boost::asio::awaitable<Json> runLabelled(std::string_view kind, std::string_view name, boost::asio::awaitable<Json> work);

} // namespace zornes::core::watchdog
