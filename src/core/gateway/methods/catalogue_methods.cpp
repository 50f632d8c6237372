// "models.*" and "customProviders.*": the catalogue as the pickers show it,
// and the user's OpenAI-compatible providers. A provider's key is write-only:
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
    auto found = params.find("provider");
    if (found == params.end() || !found->is_object())
        badRequest("Parameter `provider` must be an object");
    const Json& sent = *found;
    CustomProvider provider;
    provider.id = requireText(sent, "id");
    if (provider.id.find(':') != std::string::npos)
        badRequest("Parameter `provider.id` must not contain a colon");
    provider.name = requireText(sent, "name");
    provider.baseUrl = requireText(sent, "baseUrl");
    if (!isHttpBaseUrl(provider.baseUrl))
        badRequest("Parameter `provider.baseUrl` must be an http or https URL");
    if (auto auth = sent.find("requiresAuth"); auth != sent.end() && !auth->is_null()) {
        if (!auth->is_boolean())
            badRequest("Parameter `provider.requiresAuth` must be a boolean");
        provider.requiresAuth = auth->get<bool>();
    }
    if (auto models = sent.find("models"); models != sent.end() && !models->is_null()) {
        if (!models->is_array())
            badRequest("Parameter `provider.models` must be a list");
        for (const auto& item : *models) {
            if (!item.is_object())
                badRequest("Each of `provider.models` must be an object with an `id`");
            CustomProviderModel model;
            model.id = requireText(item, "id");
            model.name = optionalText(item, "name").value_or(model.id);
            if (auto context = item.find("contextWindow"); context != item.end() && !context->is_null()) {
                if (!context->is_number_integer() || context->get<int64_t>() <= 0)
                    badRequest("Parameter `contextWindow` must be a positive whole number");
                model.contextWindow = context->get<int64_t>();
            }
            provider.models.push_back(std::move(model));
        }
    }
    if (auto sentKey = optionalText(sent, "apiKey")) {
        std::string key = cleanApiKey(*sentKey, "provider.apiKey");
        if (!key.empty())
            provider.apiKey = key;
    } else {
        for (const auto& stored : registry.getCustomProviders()) {
            if (stored.id == provider.id)
                provider.apiKey = stored.apiKey;
        }
    }
    return provider;
}

} // namespace

void installCatalogueMethods(core::MethodRegistry& methods, ModelRegistry& registry, net::HttpClient& http)
{
    methods.add("models.all", [&registry](Json) -> asio::awaitable<Json> { co_return modelList(registry.getAllModels()); });
    methods.add("models.available",
                [&registry](Json) -> asio::awaitable<Json> { co_return modelList(registry.getAvailableModels()); });

    methods.add("customProviders.list", [&registry](Json) -> asio::awaitable<Json> { co_return providerList(registry); });
    methods.add("customProviders.save", [&registry](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "customProviders.save");
        registry.saveCustomProvider(providerFromParams(registry, params));
        co_return providerList(registry);
    });
    methods.add("customProviders.delete", [&registry](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "customProviders.delete");
        registry.deleteCustomProvider(requireText(params, "id"));
        co_return providerList(registry);
    });
    methods.add("customProviders.test", [&registry, &http](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "customProviders.test");
        CustomProvider provider = providerFromParams(registry, params);
        CustomProviderCheck check = co_await testCustomProvider(http, std::move(provider));
        co_return Json{{"ok", check.ok}, {"message", check.message}};
    });
}

} // namespace zornes::gateway
