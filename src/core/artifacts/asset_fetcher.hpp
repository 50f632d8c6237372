#pragma once
// The fetch of one include of an HTML bundle over the core's HTTP client, as
// the page's cross-origin fetch would see it: no credentials, no redirects
// followed, and a response counts only when it allows the page's origin
// (`Access-Control-Allow-Origin` "*" or that origin). Model-written pages may
// point anywhere, so every address the host names must pass the address
// guard of web reading: public only, loopback too when the developers' switch
// allows it, the local network never; the guard's name lookup has a deadline.
// Each include is capped in size and time, and holds its bytes against the
// bundle's total as they arrive. Core thread.

#include "core/artifacts/artifact_download.hpp"
#include "core/net/host_lookup.hpp"
#include "core/tools/web/address_guard.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zornes::net {
class HttpClient;
}

namespace zornes::artifacts {

struct AssetFetchPolicy {
    /// The origin the response must allow.
    std::string pageOrigin;
    /// Where includes may be fetched from.
    tools::web::AddressGuard allowAddress = tools::web::publicAddressesOnly();
    /// How the guard looks names up (the system resolver when empty), and how long it may take.
    net::HostLookup lookup = {};
    std::chrono::milliseconds lookupDeadline{5000};
};

/// The fetcher; `http` must outlive it.
AssetFetcher httpAssetFetcher(net::HttpClient& http, AssetFetchPolicy policy);

} // namespace zornes::artifacts
