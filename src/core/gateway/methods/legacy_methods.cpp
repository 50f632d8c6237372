// "legacyFallback.*": the tool path's fallback model and its own key. The key
// goes in and never comes back out; the page learns only whether one is set.
#include "core/gateway/methods/gateway_methods.hpp"
#include "core/gateway/methods/method_params.hpp"

namespace zornes::gateway {

namespace {

namespace asio = boost::asio;

Json fallbackView(LegacyToolClient& client)
{
    return Json{{"model", client.model()}, {"defaultModel", LEGACY_DEFAULT_MODEL}, {"hasKey", client.hasKey()}};
}

} // namespace

void installLegacyFallbackMethods(core::MethodRegistry& methods, ModelRegistry& registry, LegacyToolClient& client)
{
    methods.add("legacyFallback.get", [&client](Json) -> asio::awaitable<Json> { co_return fallbackView(client); });

    methods.add("legacyFallback.set", [&registry, &client](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "legacyFallback.set");
        if (auto model = optionalText(params, "model"))
            client.setModel(*model);
        if (auto key = optionalText(params, "key")) {
            client.setKey(cleanApiKey(*key, "key"));
            co_await registry.saveKeys();
        }
        co_return fallbackView(client);
    });
}

} // namespace zornes::gateway
