// "models.*" and "customProviders.*": the catalogue as the pickers show it,
// the in-page models as the registry lists them, and the user's OpenAI-compatible providers. A provider's key is write-only:
// the list says `hasKey`, never the key.
#include "core/gateway/generate/custom_provider_check.hpp"
#include "core/gateway/generate/provider_endpoints_setting.hpp"
#include "core/gateway/methods/gateway_methods.hpp"
#include "core/gateway/methods/method_params.hpp"

namespace zornes::gateway {

namespace {

namespace asio = boost::asio;

Json modelList(const std::vector<ModelInfo>& models)
{
    Json out = Json::array();
    for (const auto& model : models)
        out.push_back(toJson(model));
    return out;
}

// `hasKey` is true only for a key that is present and not empty, so the page can show that a key
// exists without receiving it.
Json providerList(ModelRegistry& registry)
{
    Json out = Json::array();
    for (const auto& provider : registry.getCustomProviders()) {
        Json entry = toJson(provider, false);
        entry["hasKey"] = provider.apiKey.has_value() && !provider.apiKey->empty();
        out.push_back(std::move(entry));
    }
    return out;
}

[[noreturn]] void badRequest(std::string message)
{
    throw CoreError("bad_request", std::move(message));
}

/// The provider the page sent, checked. Its key: absent keeps the stored one,
/// empty removes it, text replaces it.
CustomProvider providerFromParams(ModelRegistry& registry, const Json& params)
{
    // Prefix handed to the parameter checks so that their messages can name the nested field, as
    // in "provider.id".
    constexpr std::string_view IN = "provider.";
    const Json& sent = core::requireObject(params, "provider");
    CustomProvider provider;
    provider.id = requireText(sent, "id", EmptyText::Refused, IN);
    if (provider.id.find(':') != std::string::npos)
        core::badParam("id", "must not contain a colon", IN);
    provider.name = requireText(sent, "name", EmptyText::Refused, IN);
    provider.baseUrl = requireText(sent, "baseUrl", EmptyText::Refused, IN);
    if (!isHttpBaseUrl(provider.baseUrl))
        core::badParam("baseUrl", "must be an http or https URL", IN);
    // When the flag is absent, the default of `CustomProvider` stays; the stored provider's value
    // is not looked up.
    if (auto auth = core::optionalFlag(sent, "requiresAuth", IN))
        provider.requiresAuth = *auth;
    // Unlike the key, an absent list does not keep the stored models: the provider then has none.
    if (auto models = core::optionalList(sent, "models", IN)) {
        for (const auto& item : *models) {
            if (!item.is_object())
                badRequest("Each of `provider.models` must be an object with an `id`");
            CustomProviderModel model;
            model.id = requireText(item, "id", EmptyText::Refused, "provider.models[].");
            // A model without a name is shown under its id.
            model.name = optionalText(item, "name", "provider.models[].").value_or(model.id);
            if (auto context = core::optionalInteger(item, "contextWindow", "provider.models[].")) {
                // Zero and negative sizes are refused; an absent size leaves the field at its
                // default.
                if (*context <= 0)
                    core::badParam("contextWindow", "must be a positive whole number", "provider.models[].");
                model.contextWindow = *context;
            }
            provider.models.push_back(std::move(model));
        }
    }
    // Three cases for a provider stored with key k1: no `apiKey` keeps k1 through the lookup
    // below, an empty one leaves the key unset, and "k2" replaces it. Emptiness is judged after
    // cleaning.
    if (auto sentKey = optionalText(sent, "apiKey", IN)) {
        std::string key = cleanApiKey(*sentKey, "provider.apiKey");
        if (!key.empty())
            provider.apiKey = key;
    } else {
        // A new id matches nothing here, so the provider simply has no key.
        for (const auto& stored : registry.getCustomProviders()) {
            if (stored.id == provider.id)
                provider.apiKey = stored.apiKey;
        }
    }
    return provider;
}

} // namespace

// The handlers capture `registry` and `http` by reference, so both must outlive the method table
// and any call still running.
void installCatalogueMethods(core::MethodRegistry& methods, ModelRegistry& registry, net::HttpClient& http)
{
    methods.add("models.all", [&registry](Json) -> asio::awaitable<Json> { co_return modelList(registry.getAllModels()); });
    methods.add("models.available",
                [&registry](Json) -> asio::awaitable<Json> { co_return modelList(registry.getAvailableModels()); });
    // The registry's in-page models whatever the flags and the engine's allow-list, for the engine to check
    // its own records against.
    methods.add("models.local", [&registry](Json) -> asio::awaitable<Json> { co_return modelList(registry.getLocalModels()); });

    methods.add("customProviders.list", [&registry](Json) -> asio::awaitable<Json> { co_return providerList(registry); });
    methods.add("customProviders.save", [&registry](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "customProviders.save");
        // All checks run before the save, so a refused parameter throws and leaves the registry
        // unchanged. The answer is the full new list, which spares the page a second request.
        registry.saveCustomProvider(providerFromParams(registry, params));
        co_return providerList(registry);
    });
    methods.add("customProviders.delete", [&registry](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "customProviders.delete");
        registry.deleteCustomProvider(requireText(params, "id"));
        co_return providerList(registry);
    });
    // Takes the same parameters as the save but stores nothing, so a form can be tried before it
    // is saved. Because an absent key falls back to the stored one, a saved provider can be tested
    // although the page never sees its key.
    methods.add("customProviders.test", [&registry, &http](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "customProviders.test");
        CustomProvider provider = providerFromParams(registry, params);
        // The only handler here that awaits something. `raw` and `params` live in the coroutine
        // frame, but the captured references live in the registered closure, which must stay in
        // place until the check has finished.
        CustomProviderCheck check = co_await testCustomProvider(http, std::move(provider));
        // A check that ends with `ok` false is a normal answer with its message; only bad
        // parameters or an exception from the check make the call itself fail.
        co_return Json{{"ok", check.ok}, {"message", check.message}};
    });
}

} // namespace zornes::gateway
