/*
 * Converts custom providers to and from JSON and splits their model ids. Reading is lenient: a
 * provider needs only a text id, other fields of a wrong type count as absent, and a model without
 * a usable id is dropped on its own, so one bad entry does not lose the rest.
 */
#include "core/gateway/registry/custom_provider.hpp"

#include "core/foundation/clamped_integer.hpp"

namespace zornes::gateway {

namespace {
std::string text(const Json& json, const char* key)
{
    auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}
} // namespace

Json toJson(const CustomProvider& provider, bool withKey)
{
    Json out = Json::object();
    out["id"] = provider.id;
    out["name"] = provider.name;
    out["baseUrl"] = provider.baseUrl;
    // The key is left out entirely, not written as null, when it is not wanted or not set.
    if (withKey && provider.apiKey)
        out["apiKey"] = *provider.apiKey;
    out["requiresAuth"] = provider.requiresAuth;
    Json models = Json::array();
    for (const auto& model : provider.models) {
        Json entry = {{"id", model.id}, {"name", model.name}};
        if (model.contextWindow)
            entry["contextWindow"] = *model.contextWindow;
        models.push_back(std::move(entry));
    }
    out["models"] = std::move(models);
    return out;
}

std::optional<CustomProvider> customProviderFromJson(const Json& json)
{
    if (!json.is_object() || !json.contains("id") || !json["id"].is_string())
        return std::nullopt;
    CustomProvider provider;
    provider.id = json["id"].get<std::string>();
    provider.name = text(json, "name");
    provider.baseUrl = text(json, "baseUrl");
    // An empty key counts as no key, so apiKey never holds an empty string after reading.
    if (auto key = text(json, "apiKey"); !key.empty())
        provider.apiKey = key;
    // Only a real JSON true counts; a number or the text "true" reads as false.
    provider.requiresAuth = json.contains("requiresAuth") && json["requiresAuth"].is_boolean() &&
                            json["requiresAuth"].get<bool>();
    if (auto models = json.find("models"); models != json.end() && models->is_array()) {
        for (const auto& item : *models) {
            if (!item.is_object() || text(item, "id").empty())
                continue;
            CustomProviderModel model{text(item, "id"), text(item, "name"), std::nullopt};
            if (auto context = item.find("contextWindow"); context != item.end() && context->is_number())
                model.contextWindow = clampedInteger(*context);
            provider.models.push_back(std::move(model));
        }
    }
    return provider;
}

// Cuts at the first colon after the prefix, so a remote id may contain colons itself:
// "custom:p1:m:8b" gives "p1" and "m:8b". With no second colon, as in "custom:p1", the remote id
// is empty, which callers must expect.
std::optional<CustomModelRef> parseCustomModelId(std::string_view modelId)
{
    constexpr std::string_view PREFIX = "custom:";
    if (modelId.substr(0, PREFIX.size()) != PREFIX)
        return std::nullopt;
    std::string_view rest = modelId.substr(PREFIX.size());
    auto colon = rest.find(':');
    if (colon == std::string_view::npos)
        return CustomModelRef{std::string(rest), std::string()};
    return CustomModelRef{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

} // namespace zornes::gateway
