// "keys.*": API keys go in and never come back out. The page learns only
// whether a provider has one and where keys are kept.
#include "core/gateway/methods/gateway_methods.hpp"
#include "core/gateway/methods/method_params.hpp"

#include <algorithm>

namespace zornes::gateway {

namespace {

namespace asio = boost::asio;

/// The providers whose key the page may set: the keyed ones and the runtime.
bool takesKey(std::string_view provider)
{
    return provider == provider::KESTRIVEL ||
           std::find(KEYED_PROVIDERS.begin(), KEYED_PROVIDERS.end(), provider) != KEYED_PROVIDERS.end();
}

std::string requireProvider(const Json& params)
{
    std::string provider = requireText(params, "provider");
    if (!takesKey(provider))
        throw CoreError("bad_request", "Unknown provider `" + provider +
                                           "`. Use google, openai, anthropic, opencode-go, openrouter or kestrivel.");
    return provider;
}

Json statusJson(const CredentialStatus& status)
{
    return Json{{"storage", status.storage}, {"plainCopyKept", status.plainCopyKept}, {"message", status.message}};
}

} // namespace

void installKeyMethods(core::MethodRegistry& methods, ModelRegistry& registry)
{
    methods.add("keys.has", [&registry](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "keys.has");
        co_return Json(registry.hasApiKey(requireProvider(params)));
    });

    methods.add("keys.list", [&registry](Json) -> asio::awaitable<Json> {
        Json out = Json::array();
        for (std::string_view provider : KEYED_PROVIDERS)
            out.push_back(Json{{"provider", provider}, {"hasKey", registry.hasApiKey(provider)}});
        co_return out;
    });

    methods.add("keys.set", [&registry](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "keys.set");
        std::string provider = requireProvider(params);
        std::string key = cleanApiKey(requireText(params, "key", EmptyText::Allowed), "key");
        registry.setApiKey(provider, key);
        // The answer says where the key ended up, so it waits for the write.
        co_await registry.saveKeys();
        co_return Json{{"provider", provider},
                       {"hasKey", registry.hasApiKey(provider)},
                       {"status", statusJson(registry.credentialStatus())}};
    });

    methods.add("keys.clear", [&registry](Json) -> asio::awaitable<Json> {
        registry.clearApiKeys();
        co_await registry.saveKeys();
        co_return statusJson(registry.credentialStatus());
    });

    methods.add("keys.status",
                [&registry](Json) -> asio::awaitable<Json> { co_return statusJson(registry.credentialStatus()); });
}

} // namespace zornes::gateway
