#pragma once
// Owns the API keys: the `ApiKeyMap` and the custom providers' keys, kept in
// the credential store, never in plain storage. On first use it moves keys it
// finds in plain storage into the store, removing the plain copy only after
// the secure write succeeded. When no store answers, keys live for this
// session only and `status` says so. The keys are loaded once and written
// through, since this vault is their only writer. Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/gateway/keys/credential_store.hpp"

#include <string>
#include <string_view>

namespace zornes::gateway {

/// Credential-store name (and plain-storage key) of the `ApiKeyMap`.
inline constexpr std::string_view API_KEYS_NAME = "quelt_api_keys_v1";
/// Credential-store name of the custom providers' keys: provider id → key.
inline constexpr std::string_view CUSTOM_PROVIDER_KEYS_NAME = "quelt_custom_provider_keys_v1";
/// Plain-storage key of the custom provider list.
inline constexpr std::string_view CUSTOM_PROVIDERS_KEY = "quelt_custom_providers_v1";

/// Where the keys live, for the settings page.
struct CredentialStatus {
    /// "secure": in the credential store; "session": in memory until the app quits.
    std::string storage;
    /// Keys found in plain storage stayed there because no store took them.
    bool plainCopyKept = false;
    /// A sentence for the user; empty when all is well.
    std::string message;
};

class ApiKeyVault {
public:
    /// Either pointer may be null: no plain storage, or no credential store at all.
    ApiKeyVault(KeyValueStore* kv, CredentialStore* store);

    /// Provider id → key (the `ApiKeyMap`).
    const Json& apiKeys();
    /// Replaces the map; false when it is kept for this session only.
    bool setApiKeys(Json keys);

    /// Custom provider id → key.
    const Json& customProviderKeys();
    bool setCustomProviderKeys(Json keys);

    CredentialStatus status();

private:
    void ensureLoaded();
    Json loadSecure(std::string_view name);
    void migratePlainApiKeys();
    void migratePlainCustomKeys();
    bool persist(std::string_view name, const Json& keys);
    void dropFromPlainApiKeys(const Json& keys);
    void enterSessionOnly(const std::string& why);

    KeyValueStore* m_kv;
    CredentialStore* m_store;
    bool m_loaded = false;
    bool m_sessionOnly = false;
    bool m_plainCopyKept = false;
    Json m_apiKeys = Json::object();
    Json m_customKeys = Json::object();
};

} // namespace zornes::gateway
