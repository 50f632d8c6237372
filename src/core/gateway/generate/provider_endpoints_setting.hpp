#pragma once
// The providers' API bases as the user's settings give them: the JSON object
// under "kestrivel_provider_endpoints_v1" (provider id → base URL) and the
// older single entry "opencode_go_base_url", laid over the built-in bases.
// Only absolute http and https URLs are taken; unknown providers and other
// values are ignored. Read at the moment of use. Core thread only.

#include "core/foundation/key_value_store.hpp"
#include "core/gateway/generate/provider_transport.hpp"

#include <string_view>

namespace zornes::gateway {

inline constexpr std::string_view PROVIDER_ENDPOINTS_KEY = "kestrivel_provider_endpoints_v1";
inline constexpr std::string_view OPENCODE_GO_BASE_URL_KEY = "opencode_go_base_url";

/// The built-in bases with the stored overrides applied; `kv` may be null.
ProviderEndpoints endpointsFromSettings(KeyValueStore* kv);

/// True for an absolute http or https URL with a host.
bool isHttpBaseUrl(std::string_view url);

} // namespace zornes::gateway
