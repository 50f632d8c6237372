#include "core/gateway/registry/model_registry.hpp"

#include "core/foundation/logger.hpp"
#include "core/gateway/registry/kestrivel_modes.hpp"

#include <algorithm>
#include <cctype>

namespace zornes::gateway {

namespace {

constexpr std::string_view PREFIX = "[modelRegistry]";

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

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

const ModelInfo* findById(const std::vector<ModelInfo>& models, std::string_view id)
{
    for (const auto& model : models) {
        if (model.id == id)
            return &model;
    }
    return nullptr;
}

std::optional<ModelInfo> copyOf(const ModelInfo* model)
{
    return model ? std::optional<ModelInfo>(*model) : std::nullopt;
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
        log::error(PREFIX, "failed to persist custom providers");
}

std::optional<CustomProvider> ModelRegistry::getCustomProviderForModel(std::string_view modelId)
{
    auto ref = parseCustomModelId(modelId);
    if (!ref)
        return std::nullopt;
    for (auto& provider : getCustomProviders()) {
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
        log::warn("[modelRegistry]", "Kestrivel discovery failed; keeping cached modes.");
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

std::vector<ModelInfo> ModelRegistry::getAllModels()
{
    std::vector<ModelInfo> out = getKestrivelModels();
    auto flag = kvText(CLAUDE_46_FLAG_KEY);
    auto statics = staticCatalogue(!(flag && *flag == "false"));
    out.insert(out.end(), statics.begin(), statics.end());
    for (const auto& provider : getCustomProviders()) {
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
    return out;
}

std::vector<ModelInfo> ModelRegistry::getAvailableModels()
{
    auto all = getAllModels();
    auto customs = getCustomProviders();
    std::vector<ModelInfo> out;
    for (auto& model : all) {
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
            out.push_back(std::move(model));
    }
    return out;
}

std::optional<ModelInfo> ModelRegistry::getModelById(std::string_view id)
{
    auto all = getAllModels();
    if (isKestrivelModelId(id)) {
        auto spec = parseKestrivelModeId(id);
        if (const ModelInfo* byCanonical = findById(all, spec.canonicalId))
            return *byCanonical;
        if (const ModelInfo* byMode = findById(all, "kestrivel/" + spec.disposition))
            return *byMode;
    } else if (const ModelInfo* found = findById(all, id)) {
        return *found;
    }
    return copyOf(findById(localCatalogue(), id));
}

// ---- routing ----------------------------------------------------------------

Json ModelRegistry::readStoredModeMap()
{
    auto stored = kvText(MODE_MAP_KEY);
    if (!stored)
        return Json::object();
    Json parsed = parseJsonOrDiscarded(*stored);
    return parsed.is_object() ? parsed : Json::object();
}

void ModelRegistry::writeModeMap(const Json& stored)
{
    if (m_kv && !m_kv->set(std::string(MODE_MAP_KEY), dumpJson(stored)))
        log::error(PREFIX, "failed to persist model routing");
}

ModeMap ModelRegistry::getModeMap()
{
    Json stored = readStoredModeMap();
    ModeMap map;
    for (AppMode mode : ALL_APP_MODES) {
        std::string name(appModeName(mode));
        auto found = stored.find(name);
        map[mode] = found != stored.end() && found->is_string() ? found->get<std::string>()
                                                                 : std::string(defaultModeValue(mode));
    }
    return map;
}

ModelInfo ModelRegistry::getModelForMode(AppMode mode)
{
    std::string value = getModeMap()[mode];
    if (isInheritWorker(value) && mode != AppMode::CODE_GEN)
        return getModelForMode(AppMode::CODE_GEN);
    if (!isInheritWorker(value) && !isMixPolicy(value)) {
        if (auto model = getModelById(value))
            return *model;
    }
    // The merger's default is the worker's model, not the first catalogue entry.
    if (mode != AppMode::CODE_GEN && isInheritWorker(defaultModeValue(mode)))
        return getModelForMode(AppMode::CODE_GEN);
    auto all = getAllModels();
    if (const ModelInfo* fallback = findById(all, defaultModeValue(mode)))
        return *fallback;
    return all.front();
}

void ModelRegistry::setModelForMode(AppMode mode, const std::string& value)
{
    Json stored = readStoredModeMap();
    stored[std::string(appModeName(mode))] = value;
    writeModeMap(stored);
}

void ModelRegistry::resetModeToDefault(AppMode mode)
{
    setModelForMode(mode, std::string(defaultModeValue(mode)));
}

bool ModelRegistry::setAllModesTo(const std::string& modelId)
{
    if (!getModelById(modelId))
        return false;
    Json stored = readStoredModeMap();
    for (AppMode mode : ALL_APP_MODES)
        stored[std::string(appModeName(mode))] = modelId;
    writeModeMap(stored);
    return true;
}

bool ModelRegistry::isModeMapPristine()
{
    auto map = getModeMap();
    return std::all_of(ALL_APP_MODES.begin(), ALL_APP_MODES.end(),
                       [&](AppMode mode) { return map[mode] == defaultModeValue(mode); });
}

std::optional<ModelInfo> ModelRegistry::pickFamilyModel(const ModelFamily& family)
{
    auto available = getAvailableModels();
    for (const auto& id : family.priority) {
        if (const ModelInfo* model = findById(available, id))
            return *model;
    }
    for (const auto& model : available) {
        std::string haystack = lower(model.id + " " + model.name);
        for (const auto& word : family.match) {
            if (haystack.find(word) != std::string::npos)
                return model;
        }
    }
    return std::nullopt;
}

bool ModelRegistry::isFamilyAvailable(std::string_view familyId)
{
    for (const auto& family : MODEL_FAMILIES()) {
        if (family.id == familyId)
            return pickFamilyModel(family).has_value();
    }
    return false;
}

int ModelRegistry::countAvailableFamilies()
{
    int count = 0;
    for (const auto& family : MODEL_FAMILIES()) {
        if (pickFamilyModel(family))
            ++count;
    }
    return count;
}

std::optional<ModelInfo> ModelRegistry::setAllModesToFamily(std::string_view familyId)
{
    for (const auto& family : MODEL_FAMILIES()) {
        if (family.id != familyId)
            continue;
        auto pick = pickFamilyModel(family);
        if (pick)
            setAllModesTo(pick->id);
        return pick;
    }
    return std::nullopt;
}

std::optional<std::map<AppMode, ModelInfo>> ModelRegistry::setMixedRouting()
{
    std::vector<ModelInfo> picks;
    for (const auto& family : MODEL_FAMILIES()) {
        if (auto pick = pickFamilyModel(family))
            picks.push_back(std::move(*pick));
    }
    if (picks.empty())
        return std::nullopt;
    constexpr std::array<AppMode, 4> dealt = {AppMode::CODE_GEN, AppMode::ARCHITECT, AppMode::RESEARCH,
                                              AppMode::MISSION};
    std::map<AppMode, ModelInfo> routed;
    Json stored = readStoredModeMap();
    for (size_t i = 0; i < dealt.size(); ++i) {
        const ModelInfo& pick = picks[i % picks.size()];
        routed[dealt[i]] = pick;
        stored[std::string(appModeName(dealt[i]))] = pick.id;
    }
    writeModeMap(stored);
    return routed;
}

bool ModelRegistry::isMixPolicy(std::string_view value)
{
    return value == MIX_POLICIES::PREMIUM || value == MIX_POLICIES::FAST;
}

std::string ModelRegistry::mixPolicyLabel(std::string_view value)
{
    if (value == MIX_POLICIES::PREMIUM)
        return "Mixed \u00b7 Premium";
    if (value == MIX_POLICIES::FAST)
        return "Mixed \u00b7 Fast";
    return {};
}

std::vector<ModelInfo> ModelRegistry::resolveMixedRotation(std::string_view policy)
{
    auto available = getAvailableModels();
    std::vector<ModelInfo> out;
    for (const auto& id : mixTierPriorities(policy)) {
        if (findById(out, id))
            continue;
        if (const ModelInfo* model = findById(available, id))
            out.push_back(*model);
    }
    return out;
}

bool ModelRegistry::isMixPolicyAvailable(std::string_view policy)
{
    return resolveMixedRotation(policy).size() >= 2;
}

std::optional<ModelInfo> ModelRegistry::resolveMergerModel()
{
    std::string value = getModeMap()[AppMode::MERGER];
    if (value.empty() || isInheritWorker(value))
        return std::nullopt;
    if (isMixPolicy(value)) {
        auto rotation = resolveMixedRotation(value);
        return rotation.empty() ? std::nullopt : std::optional<ModelInfo>(rotation.front());
    }
    return copyOf(findById(getAvailableModels(), value));
}

std::optional<ModelInfo> ModelRegistry::getBestModelForProvider(std::string_view provider)
{
    auto available = getAvailableModels();
    for (const auto& id : bestModelsForProvider(provider)) {
        if (const ModelInfo* model = findById(available, id))
            return *model;
    }
    for (const auto& model : available) {
        if (model.provider == provider)
            return model;
    }
    return std::nullopt;
}

std::optional<ModelInfo> ModelRegistry::setAllModesToProviderBest(std::string_view provider)
{
    if (provider == provider::KESTRIVEL) {
        auto routed = setKestrivelRoleRouting();
        if (!routed)
            return std::nullopt;
        return (*routed)[AppMode::CODE_GEN];
    }
    auto best = getBestModelForProvider(provider);
    if (best)
        setAllModesTo(best->id);
    return best;
}

std::optional<ModelInfo> ModelRegistry::findRoutableKestrivelMode(std::string_view id)
{
    std::string canonical = parseKestrivelModeId(id).canonicalId;
    for (auto& model : getAvailableModels()) {
        if (model.provider == provider::KESTRIVEL && model.id == canonical)
            return model;
    }
    return std::nullopt;
}

std::optional<std::map<AppMode, ModelInfo>> ModelRegistry::setKestrivelRoleRouting()
{
    std::vector<ModelInfo> modes;
    for (auto& model : getAvailableModels()) {
        if (model.provider == provider::KESTRIVEL)
            modes.push_back(std::move(model));
    }
    if (modes.empty())
        return std::nullopt;
    const ModelInfo* autoMode = findById(modes, "kestrivel/auto");
    const ModelInfo& fallback = autoMode ? *autoMode : modes.front();
    std::map<AppMode, ModelInfo> routed;
    Json stored = readStoredModeMap();
    for (AppMode mode : ALL_APP_MODES) {
        auto spec = parseKestrivelModeId(kestrivelRoleMode(mode));
        const ModelInfo* chosen = findById(modes, spec.canonicalId);
        if (!chosen && !spec.modeClass.empty())
            chosen = findById(modes, "kestrivel/" + spec.modeClass);
        routed[mode] = chosen ? *chosen : fallback;
        stored[std::string(appModeName(mode))] = routed[mode].id;
    }
    writeModeMap(stored);
    return routed;
}

} // namespace zornes::gateway
