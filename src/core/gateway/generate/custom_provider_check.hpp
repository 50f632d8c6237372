#pragma once
// `testCustomProvider`: one GET of a custom provider's "/models", sent once
// (no retries) with its key when it has one, answered as a sentence for the
// settings dialog. Core thread only.

#include "core/gateway/registry/custom_provider.hpp"
#include "core/net/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace zornes::gateway {

struct CustomProviderCheck {
    bool ok = false;
    /// "Reached <base> (200).", "Server responded 401 Unauthorized." or the failure's message.
    std::string message;
};

boost::asio::awaitable<CustomProviderCheck> testCustomProvider(net::HttpClient& http, CustomProvider provider);

} // namespace zornes::gateway
