#pragma once
// `modelRegistry`: the single owner of what the core knows about models: the
// catalogue, the API keys (through the key vault), the custom providers and
// the routing of the five roles (`ModeMap`) with the two mix policies and the
// merger's inheritance of the worker model. It keeps in memory only the local
// allow-list and the catalogue (with the stored routing and custom providers)
// built from the key-value store, the vault's keys and that list; the
// catalogue is rebuilt once any of them moves, so a change made anywhere is
// seen at the next call. Whether the runtime and the in-page models can be
// called now is asked at every call. Keys are answered from the vault's
// memory: callers await `ready` before relying on them and `saveKeys` after
// changing them. It raises no event: whoever changes the routing raises
// "quelt:model-routing-changed". Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/gateway/keys/api_key_vault.hpp"
#include "core/gateway/registry/custom_provider.hpp"
#include "core/gateway/registry/kestrivel_modes.hpp"
#include "core/gateway/registry/model_catalogue.hpp"
#include "core/gateway/registry/model_info.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::gateway {

/// The prefix of the registry's log lines.
inline constexpr std::string_view MODEL_REGISTRY_LOG = "[modelRegistry]";
inline constexpr std::string_view MODE_MAP_KEY = "quelt_model_prefs_v1";
inline constexpr std::string_view CLAUDE_46_FLAG_KEY = "CLAUDE_4_6_FEATURES";
inline constexpr std::string_view LOCAL_MODELS_ELIGIBLE_KEY = "quelt_local_models_eligible";

/// Says whether the models not reached through a hosted provider's API can be
/// called now. The runtime connection and the in-page model engine report here;
/// while nothing reports, neither kind can be called.
struct ModelReachability {
    /// The runtime was detected and is connected.
    std::function<bool()> runtimeConnected;
    /// This in-page model is loaded in an attached page, or the page can load it now without a download.
    std::function<bool(std::string_view modelId)> localModelLoaded;
    /// This in-page model is the one the attached page's engine holds.
    std::function<bool(std::string_view modelId)> localModelResident;
};

/// Asks the runtime for its modes (replacing the discovery cache); throws when it cannot.
using KestrivelDiscovery = std::function<boost::asio::awaitable<std::vector<KestrivelModeRow>>(CancelSignal signal)>;

/// Role → model id, mix policy or "inherit:worker", in role order.
using ModeMap = std::map<AppMode, std::string>;
/// Provider id → key text.
using ApiKeyMap = Json;

class ModelRegistry {
public:
    /// `kv` may be null: reads give defaults and writes do nothing.
    ModelRegistry(KeyValueStore* kv, ApiKeyVault& vault);

    // ---- keys
    /// Waits until the stored keys are read from the credential store (at once when they are).
    boost::asio::awaitable<void> ready() { return m_vault.load(); }
    /// Writes the key changes made so far to the credential store.
    boost::asio::awaitable<void> saveKeys() { return m_vault.flush(); }
    /// The stored key; nothing when none (no key is built in, the runtime's included).
    std::optional<std::string> getApiKey(std::string_view provider);
    /// A non-empty key is stored, an empty one removes the entry.
    void setApiKey(std::string_view provider, const std::string& key);
    /// Always true for "kestrivel"; otherwise a stored key longer than 10 characters once trimmed.
    bool hasApiKey(std::string_view provider);
    ApiKeyMap getAllKeys();
    /// Removes every key of the `ApiKeyMap` at once.
    void clearApiKeys();
    CredentialStatus credentialStatus() { return m_vault.status(); }

    // ---- custom providers
    /// The stored list, each with its key from the credential store.
    std::vector<CustomProvider> getCustomProviders();
    /// Replaces the provider with the same id in place, else appends.
    void saveCustomProvider(CustomProvider provider);
    void deleteCustomProvider(std::string_view id);
    std::optional<CustomProvider> getCustomProviderForModel(std::string_view modelId);

    // ---- catalogue
    std::vector<ModelInfo> getAllModels();
    std::vector<ModelInfo> getKestrivelModels();
    std::vector<ModelInfo> getBuiltInKestrivelModels();
    /// Rediscovers the runtime's modes and returns them; when discovery fails (or none is
    /// installed) logs "[modelRegistry] Kestrivel discovery failed; keeping cached modes." and
    /// returns the cached ones. A cancellation is thrown.
    boost::asio::awaitable<std::vector<ModelInfo>> refreshKestrivelModes(CancelSignal signal);
    /// Installs who discovers the runtime's modes.
    void setKestrivelDiscovery(KestrivelDiscovery discovery) { m_discovery = std::move(discovery); }
    std::vector<ModelInfo> getLocalModels();
    /// The models a call can be made to now: hosted ones with a key (or a custom provider that needs
    /// none), runtime modes while the runtime is connected, in-page models while loaded or loadable now. Every routing
    /// choice (families, mixes, provider best) picks among these.
    std::vector<ModelInfo> getAvailableModels();
    std::optional<ModelInfo> getModelById(std::string_view id);
    /// Sets the loadable local ids once the local engine knows them; nothing lets every id pass.
    void setLocalAllowList(std::optional<std::set<std::string>> ids)
    {
        m_localAllowList = std::move(ids);
        ++m_allowListRevision;
    }
    /// Installs who reports whether the runtime can be called now; the in-page report stays.
    void setRuntimeReachability(std::function<bool()> connected) { m_reachability.runtimeConnected = std::move(connected); }
    /// Installs who reports whether an in-page model is loaded or loadable now; the runtime's report stays.
    void setLocalModelReachability(std::function<bool(std::string_view modelId)> loaded)
    {
        m_reachability.localModelLoaded = std::move(loaded);
    }
    /// Installs who reports which in-page model is resident.
    void setLocalModelResidency(std::function<bool(std::string_view modelId)> resident)
    {
        m_reachability.localModelResident = std::move(resident);
    }
    /// The in-page model is resident in the attached page's engine (false while nothing reports).
    bool isLocalModelResident(std::string_view modelId) const
    {
        return m_reachability.localModelResident && m_reachability.localModelResident(modelId);
    }

    // ---- routing (model_registry_routing.cpp)
    ModeMap getModeMap();
    ModelInfo getModelForMode(AppMode mode);
    void setModelForMode(AppMode mode, const std::string& value);
    void resetModeToDefault(AppMode mode);
    bool setAllModesTo(const std::string& modelId);
    bool isModeMapPristine();
    const std::vector<ModelFamily>& getModelFamilies() const { return MODEL_FAMILIES(); }
    std::optional<ModelInfo> pickFamilyModel(const ModelFamily& family);
    bool isFamilyAvailable(std::string_view familyId);
    int countAvailableFamilies();
    std::optional<ModelInfo> setAllModesToFamily(std::string_view familyId);
    std::optional<std::map<AppMode, ModelInfo>> setMixedRouting();
    static bool isInheritWorker(std::string_view value) { return value == INHERIT_WORKER; }
    static bool isMixPolicy(std::string_view value);
    static std::string mixPolicyLabel(std::string_view value);
    std::vector<ModelInfo> resolveMixedRotation(std::string_view policy);
    bool isMixPolicyAvailable(std::string_view policy);
    std::optional<ModelInfo> resolveMergerModel();
    std::optional<ModelInfo> getBestModelForProvider(std::string_view provider);
    std::optional<ModelInfo> setAllModesToProviderBest(std::string_view provider);
    std::optional<ModelInfo> findRoutableKestrivelMode(std::string_view id);
    std::optional<std::map<AppMode, ModelInfo>> setKestrivelRoleRouting();

private:
    /// What a catalogue was built from.
    struct CatalogueInputs {
        uint64_t settings = 0;
        uint64_t keys = 0;
        uint64_t allowList = 0;
        bool operator==(const CatalogueInputs&) const = default;
    };
    /// The catalogue with the stored settings it was built from.
    struct Catalogue {
        CatalogueInputs inputs;
        std::vector<CustomProvider> customProviders;
        std::vector<ModelInfo> models;
        Json storedModeMap;
    };

    /// The kept catalogue, rebuilt first when an input moved; holding it keeps it alive across a rebuild.
    std::shared_ptr<const Catalogue> catalogue();
    Catalogue buildCatalogue(const CatalogueInputs& inputs);
    std::vector<CustomProvider> readCustomProviders();
    Json readStoredModeMap();
    /// The stored routing object of the kept catalogue.
    Json storedModeMap();
    void writeModeMap(const Json& stored);
    void writeCustomProviders(const std::vector<CustomProvider>& providers);
    std::optional<std::string> kvText(std::string_view key);

    KeyValueStore* m_kv;
    ApiKeyVault& m_vault;
    std::optional<std::set<std::string>> m_localAllowList;
    ModelReachability m_reachability;
    KestrivelDiscovery m_discovery;
    uint64_t m_allowListRevision = 0;
    std::shared_ptr<const Catalogue> m_catalogue;
};

} // namespace zornes::gateway
