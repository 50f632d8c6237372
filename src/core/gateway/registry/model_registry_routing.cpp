// The routing half of `ModelRegistry`: the stored role map (`ModeMap`), the
// model each role gets, the families, the two mix policies, the provider's
// best model and the runtime's role routing. Core thread only.
#include "core/gateway/registry/model_registry.hpp"

#include "core/foundation/logger.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace zornes::gateway {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

Json ModelRegistry::readStoredModeMap()
{
    auto stored = kvText(MODE_MAP_KEY);
    if (!stored)
        return Json::object();
    Json parsed = parseJsonOrDiscarded(*stored);
    return parsed.is_object() ? parsed : Json::object();
}

Json ModelRegistry::storedModeMap()
{
    return catalogue()->storedModeMap;
}

void ModelRegistry::writeModeMap(const Json& stored)
{
    if (m_kv && !m_kv->set(std::string(MODE_MAP_KEY), dumpJson(stored)))
        log::error(MODEL_REGISTRY_LOG, "failed to persist model routing");
}

ModeMap ModelRegistry::getModeMap()
{
    auto kept = catalogue();
    const Json& stored = kept->storedModeMap;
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
    auto kept = catalogue();
    if (const ModelInfo* fallback = findModelById(kept->models, defaultModeValue(mode)))
        return *fallback;
    return kept->models.front();
}

void ModelRegistry::setModelForMode(AppMode mode, const std::string& value)
{
    Json stored = storedModeMap();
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
    Json stored = storedModeMap();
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
        if (const ModelInfo* model = findModelById(available, id))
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
    Json stored = storedModeMap();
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
        if (findModelById(out, id))
            continue;
        if (const ModelInfo* model = findModelById(available, id))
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
    return copyOfModel(getAvailableModels(), value);
}

std::optional<ModelInfo> ModelRegistry::getBestModelForProvider(std::string_view provider)
{
    auto available = getAvailableModels();
    for (const auto& id : bestModelsForProvider(provider)) {
        if (const ModelInfo* model = findModelById(available, id))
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
    const ModelInfo* autoMode = findModelById(modes, "kestrivel/auto");
    const ModelInfo& fallback = autoMode ? *autoMode : modes.front();
    std::map<AppMode, ModelInfo> routed;
    Json stored = storedModeMap();
    for (AppMode mode : ALL_APP_MODES) {
        auto spec = parseKestrivelModeId(kestrivelRoleMode(mode));
        const ModelInfo* chosen = findModelById(modes, spec.canonicalId);
        if (!chosen && !spec.modeClass.empty())
            chosen = findModelById(modes, "kestrivel/" + spec.modeClass);
        routed[mode] = chosen ? *chosen : fallback;
        stored[std::string(appModeName(mode))] = routed[mode].id;
    }
    writeModeMap(stored);
    return routed;
}

} // namespace zornes::gateway
