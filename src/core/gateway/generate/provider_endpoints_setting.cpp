// Provider API bases from the key-value settings.
#include "core/gateway/generate/provider_endpoints_setting.hpp"

#include "core/foundation/json.hpp"
#include "core/foundation/logger.hpp"
#include "core/net/web_url.hpp"

namespace zornes::gateway {

namespace {

constexpr std::string_view PREFIX = "[cloudModelService]";

/// The field of `endpoints` that a provider id names, or null.
std::string* fieldFor(ProviderEndpoints& endpoints, std::string_view provider)
{
    if (provider == "google")
        return &endpoints.google;
    if (provider == "openai")
        return &endpoints.openai;
    if (provider == "anthropic")
        return &endpoints.anthropic;
    if (provider == "opencode-go")
        return &endpoints.opencodeGo;
    if (provider == "openrouter")
        return &endpoints.openrouter;
    return nullptr;
}

/// Stores `url` (without trailing slashes) when it is an http(s) base; logs what it refuses.
void apply(std::string& field, std::string_view provider, const Json& url)
{
    // The type is tested first because reading a non-string as a string would throw. A refused
    // value leaves the field as it was, so the built-in base or an earlier override stays in
    // force.
    if (!url.is_string() || !isHttpBaseUrl(url.get<std::string>())) {
        log::warn(PREFIX, "ignoring the stored base URL of {}: only http and https URLs are accepted", provider);
        return;
    }
    std::string text = url.get<std::string>();
    // A base ending in "/v1//" is kept as "/v1". The check above requires a scheme and a host, so
    // the loop stops before the text is empty.
    while (text.ends_with('/'))
        text.pop_back();
    field = std::move(text);
}

} // namespace

bool isHttpBaseUrl(std::string_view url)
{
    auto parsed = net::parseAbsoluteUrl(url);
    // A fragment is refused because a path appended to such a base would become part of the
    // fragment.
    if (!parsed || parsed->has_fragment())
        return false;
    const auto scheme = parsed->scheme_id();
    return (scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https) && !parsed->host().empty();
}

ProviderEndpoints endpointsFromSettings(KeyValueStore* kv)
{
    ProviderEndpoints endpoints;
    if (!kv)
        return endpoints;
    // The older entry goes first, so an "opencode-go" field in the JSON object, applied later,
    // wins over it.
    if (auto opencode = kv->get(std::string(OPENCODE_GO_BASE_URL_KEY)); opencode && !opencode->empty())
        apply(endpoints.opencodeGo, "opencode-go", Json(*opencode));
    auto stored = kv->get(std::string(PROVIDER_ENDPOINTS_KEY));
    if (!stored)
        return endpoints;
    Json overrides = parseJsonOrDiscarded(*stored);
    // Damaged JSON is not an object either, so it ends here and keeps what the older entry set.
    if (!overrides.is_object())
        return endpoints;
    // Entries are judged one by one: a refused URL does not stop the others.
    for (const auto& [provider, url] : overrides.items()) {
        if (std::string* field = fieldFor(endpoints, provider))
            apply(*field, provider, url);
    }
    return endpoints;
}

} // namespace zornes::gateway
