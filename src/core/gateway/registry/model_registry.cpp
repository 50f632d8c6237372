#include "core/gateway/registry/model_registry.hpp"

#include "core/foundation/logger.hpp"
#include "core/gateway/registry/kestrivel_modes.hpp"

#include <algorithm>
#include <cctype>

namespace zornes::gateway {

namespace {

std::string trimmed(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return std::string(text.substr(begin, end - begin));
}

ModelInfo customModelInfo(const CustomProvider& provider, const CustomProviderModel& model)
{
    ModelInfo info;
    info.id = "custom:" + provider.id + ":" + model.id;
    info.name = provider.name + " \u00b7 " + model.name;
    info.provider = std::string(provider::OPENAI_COMPATIBLE);
    info.contextWindow = model.contextWindow.value_or(32000);
    info.capabilities = {"code", "reasoning"};
    return info;
}

bool isKeyedProvider(std::string_view provider)
{
    return std::find(KEYED_PROVIDERS.begin(), KEYED_PROVIDERS.end(), provider) != KEYED_PROVIDERS.end();
}

} // namespace

ModelRegistry::ModelRegistry(KeyValueStore* kv, ApiKeyVault& vault) : m_kv(kv), m_vault(vault) {}

std::optional<std::string> ModelRegistry::kvText(std::string_view key)
{
    if (!m_kv)
        return std::nullopt;
    return m_kv->get(std::string(key));
}

// ---- keys -------------------------------------------------------------------

std::optional<std::string> ModelRegistry::getApiKey(std::string_view provider)
{
    const Json& keys = m_vault.apiKeys();
    auto found = keys.find(std::string(provider));
    if (found == keys.end() || !found->is_string() || found->get<std::string>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

void ModelRegistry::setApiKey(std::string_view provider, const std::string& key)
{
    Json keys = m_vault.apiKeys();
    if (key.empty())
        keys.erase(std::string(provider));
    else
        keys[std::string(provider)] = key;
    m_vault.setApiKeys(std::move(keys));
}

bool ModelRegistry::hasApiKey(std::string_view provider)
{
    if (provider == provider::KESTRIVEL)
        return true;
    auto key = getApiKey(provider);
    return key && trimmed(*key).size() > 10;
}

ApiKeyMap ModelRegistry::getAllKeys()
{
    return m_vault.apiKeys();
}

void ModelRegistry::clearApiKeys()
{
    m_vault.setApiKeys(Json::object());
}

// ---- custom providers -------------------------------------------------------

std::vector<CustomProvider> ModelRegistry::getCustomProviders()
{
    return catalogue()->customProviders;
}

std::vector<CustomProvider> ModelRegistry::readCustomProviders()
{
    std::vector<CustomProvider> out;
    auto stored = kvText(CUSTOM_PROVIDERS_KEY);
    if (!stored)
        return out;
    Json list = parseJsonOrDiscarded(*stored);
    if (!list.is_array())
        return out;
    const Json& keys = m_vault.customProviderKeys();
    for (const auto& item : list) {
        auto provider = customProviderFromJson(item);
        if (!provider)
            continue;
        if (auto key = keys.find(provider->id); key != keys.end() && key->is_string())
            provider->apiKey = key->get<std::string>();
        out.push_back(std::move(*provider));
    }
    return out;
}

void ModelRegistry::saveCustomProvider(CustomProvider provider)
{
    auto providers = getCustomProviders();
    auto same = std::find_if(providers.begin(), providers.end(), [&](const auto& p) { return p.id == provider.id; });
    if (same != providers.end())
        *same = std::move(provider);
    else
        providers.push_back(std::move(provider));
    writeCustomProviders(providers);
}

void ModelRegistry::deleteCustomProvider(std::string_view id)
{
    auto providers = getCustomProviders();
    std::erase_if(providers, [&](const auto& p) { return p.id == id; });
    writeCustomProviders(providers);
}

void ModelRegistry::writeCustomProviders(const std::vector<CustomProvider>& providers)
{
    // Keys go to the vault; the stored list never gains one. A plain key that
    // could not be moved (no credential store) stays where it was while unchanged.
    Json oldPlain = Json::object();
    if (auto stored = kvText(CUSTOM_PROVIDERS_KEY)) {
        Json list = parseJsonOrDiscarded(*stored);
        if (list.is_array()) {
            for (const auto& item : list) {
                if (item.is_object() && item.contains("id") && item["id"].is_string() && item.contains("apiKey"))
                    oldPlain[item["id"].get<std::string>()] = item["apiKey"];
            }
        }
    }
    bool secure = m_vault.status().storage == "secure";
    Json keys = Json::object();
    Json list = Json::array();
    for (const auto& provider : providers) {
        if (provider.apiKey && !provider.apiKey->empty())
            keys[provider.id] = *provider.apiKey;
        Json entry = toJson(provider, false);
        if (!secure && oldPlain.contains(provider.id) && provider.apiKey && oldPlain[provider.id] == *provider.apiKey)
            entry["apiKey"] = *provider.apiKey;
        list.push_back(std::move(entry));
    }
    m_vault.setCustomProviderKeys(std::move(keys));
    if (m_kv && !m_kv->set(std::string(CUSTOM_PROVIDERS_KEY), dumpJson(list)))
        log::error(MODEL_REGISTRY_LOG, "failed to persist custom providers");
}

std::optional<CustomProvider> ModelRegistry::getCustomProviderForModel(std::string_view modelId)
{
    auto ref = parseCustomModelId(modelId);
    if (!ref)
        return std::nullopt;
    auto kept = catalogue();
    for (const auto& provider : kept->customProviders) {
        if (provider.id == ref->providerId)
            return provider;
    }
    return std::nullopt;
}

// ---- catalogue --------------------------------------------------------------

std::vector<ModelInfo> ModelRegistry::getKestrivelModels()
{
    std::vector<ModelInfo> out;
    for (const auto& row : cachedKestrivelModeRows(m_kv))
        out.push_back(kestrivelModeToModelInfo(row));
    return out;
}

boost::asio::awaitable<std::vector<ModelInfo>> ModelRegistry::refreshKestrivelModes(CancelSignal signal)
{
    std::optional<std::vector<KestrivelModeRow>> rows;
    if (m_discovery) {
        try {
            rows = co_await m_discovery(signal);
        } catch (const std::exception&) {
            if (signal && signal->cancelled())
                throw;
        }
    }
    if (!rows) {
        log::warn(MODEL_REGISTRY_LOG, "Kestrivel discovery failed; keeping cached modes.");
        co_return getKestrivelModels();
    }
    std::vector<ModelInfo> out;
    for (const auto& row : *rows)
        out.push_back(kestrivelModeToModelInfo(row));
    co_return out;
}

std::vector<ModelInfo> ModelRegistry::getBuiltInKestrivelModels()
{
    std::vector<ModelInfo> out;
    for (const auto& row : builtInKestrivelModeRows())
        out.push_back(kestrivelModeToModelInfo(row));
    return out;
}

std::vector<ModelInfo> ModelRegistry::getLocalModels()
{
    return localCatalogue();
}

std::shared_ptr<const ModelRegistry::Catalogue> ModelRegistry::catalogue()
{
    const CatalogueInputs inputs{m_kv ? m_kv->revision() : 0, m_vault.revision(), m_allowListRevision};
    if (!m_catalogue || m_catalogue->inputs != inputs)
        m_catalogue = std::make_shared<const Catalogue>(buildCatalogue(inputs));
    return m_catalogue;
}

ModelRegistry::Catalogue ModelRegistry::buildCatalogue(const CatalogueInputs& inputs)
{
    Catalogue built;
    built.inputs = inputs;
    built.customProviders = readCustomProviders();
    built.storedModeMap = readStoredModeMap();
    std::vector<ModelInfo>& out = built.models;
    out = getKestrivelModels();
    auto flag = kvText(CLAUDE_46_FLAG_KEY);
    auto statics = staticCatalogue(!(flag && *flag == "false"));
    out.insert(out.end(), statics.begin(), statics.end());
    for (const auto& provider : built.customProviders) {
        for (const auto& model : provider.models)
            out.push_back(customModelInfo(provider, model));
    }
    auto eligible = kvText(LOCAL_MODELS_ELIGIBLE_KEY);
    bool localsOffered = !(eligible && *eligible == "false");
    std::erase_if(out, [&](const ModelInfo& model) {
        if (model.provider != provider::WEBLLM)
            return false;
        if (!localsOffered)
            return true;
        return m_localAllowList && !m_localAllowList->contains(model.id);
    });
    return built;
}

std::vector<ModelInfo> ModelRegistry::getAllModels()
{
    return catalogue()->models;
}

std::vector<ModelInfo> ModelRegistry::getAvailableModels()
{
    auto kept = catalogue();
    const auto& customs = kept->customProviders;
    std::vector<ModelInfo> out;
    for (const auto& model : kept->models) {
        bool available = false;
        if (model.provider == provider::KESTRIVEL) {
            available = m_reachability.runtimeConnected && m_reachability.runtimeConnected() &&
                        model.kestrivelAvailability.value_or("ready") != "unavailable";
        } else if (model.provider == provider::WEBLLM) {
            available = m_reachability.localModelLoaded && m_reachability.localModelLoaded(model.id);
        } else if (model.provider == provider::OPENAI_COMPATIBLE) {
            auto ref = parseCustomModelId(model.id);
            auto owner = std::find_if(customs.begin(), customs.end(),
                                      [&](const auto& p) { return ref && p.id == ref->providerId; });
            available = owner != customs.end() &&
                        (!owner->requiresAuth || (owner->apiKey && !owner->apiKey->empty()));
        } else if (isKeyedProvider(model.provider)) {
            available = hasApiKey(model.provider);
        }
        if (available)
            out.push_back(model);
    }
    return out;
}

std::optional<ModelInfo> ModelRegistry::getModelById(std::string_view id)
{
    auto kept = catalogue();
    const auto& all = kept->models;
    if (isKestrivelModelId(id)) {
        auto spec = parseKestrivelModeId(id);
        if (const ModelInfo* byCanonical = findModelById(all, spec.canonicalId))
            return *byCanonical;
        if (const ModelInfo* byMode = findModelById(all, "kestrivel/" + spec.disposition))
            return *byMode;
    } else if (const ModelInfo* found = findModelById(all, id)) {
        return *found;
    }
    return copyOfModel(localCatalogue(), id);
}

} // namespace zornes::gateway
