#pragma once
// The fetch of one include of an HTML bundle over the core's HTTP client, as
// the page's cross-origin fetch would see it: no credentials, no redirects
// followed, and a response counts only when it allows the page's origin
// (`Access-Control-Allow-Origin` "*" or that origin). Model-written pages may
// point anywhere, so loopback, private and link-local targets are refused
// unless the caller allows them (tests with a loopback server). Each include
// is capped in size and time. Core thread.

#include "core/artifacts/artifact_download.hpp"

#include <string>

namespace zornes::net {
class HttpClient;
}

namespace zornes::artifacts {

struct AssetFetchPolicy {
    /// The origin the response must allow.
    std::string pageOrigin;
    /// Fetch from loopback and private addresses too.
    bool allowPrivateTargets = false;
};

/// The fetcher; `http` must outlive it.
AssetFetcher httpAssetFetcher(net::HttpClient& http, AssetFetchPolicy policy);

/// Whether the address text (IPv4 or IPv6) is loopback, private, link-local, shared or unspecified.
bool isPrivateAddress(const std::string& address);

} // namespace zornes::artifacts
