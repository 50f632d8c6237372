#pragma once
// What a provider request needs from the core: the HTTP client and the waits
// and sources of retries (injectable, so tests never wait); awaiting under a
// cancel signal comes with it (gateway/cancellable). Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/sources.hpp"
#include "core/gateway/cancellable.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/gateway/pacing/sleeper.hpp"
#include "core/gateway/wire/provider_call.hpp"
#include "core/net/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>

namespace zornes::gateway {

struct ProviderHttp {
    net::HttpClient& client;
    /// Wall clock and randomness of retries and call ids; the system's when null.
    const Sources* sources = nullptr;
    /// Waits between retries; a timer when empty.
    Sleeper sleep;
    /// How long calls wait, read at each call (settings may change it); the defaults when empty.
    std::function<ProviderTimeouts()> timeouts;

    /// The wire call context for one call.
    CallContext context(CancelSignal signal) const
    {
        return CallContext{std::move(signal), sources, sleep, timeouts ? timeouts() : ProviderTimeouts{}};
    }
};

} // namespace zornes::gateway
