#pragma once
// Owns the API keys: the `ApiKeyMap` and the custom providers' keys, kept in
// the credential store, never in plain storage. `load` reads them once and
// moves keys it finds in plain storage into the store, removing the plain
// copy only after the secure write succeeded. Reads and changes are answered
// from memory at once; `flush` writes the changes. Both await the store and
// never hold the core thread. When no store answers, keys live for this
// session only and `status` says so. Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/gateway/keys/credential_store.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <memory>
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

    /// Reads the keys from the store, once; a second caller waits for the first. Changes made
    /// before it finished win over what the store held, and are written.
    boost::asio::awaitable<void> load();
    /// Writes every change made so far to the store (after `load`); waits for a write under way.
    boost::asio::awaitable<void> flush();
    bool loaded() const { return m_loaded; }

    /// Provider id → key (the `ApiKeyMap`); before `load` has finished, only this session's changes.
    const Json& apiKeys() const { return m_apiKeys; }
    /// Replaces the map at once; `flush` writes it.
    void setApiKeys(Json keys);

    /// Custom provider id → key.
    const Json& customProviderKeys() const { return m_customKeys; }
    void setCustomProviderKeys(Json keys);

    CredentialStatus status() const;
    /// Moves whenever either key map changes.
    uint64_t revision() const { return m_revision; }

private:
    class Turn;

    boost::asio::awaitable<void> takeTurn();
    void endTurn();
    boost::asio::awaitable<Json> loadSecure(std::string_view name);
    boost::asio::awaitable<void> migratePlainApiKeys();
    boost::asio::awaitable<void> migratePlainCustomKeys();
    boost::asio::awaitable<void> writePending();
    boost::asio::awaitable<bool> persist(std::string_view name, Json keys);
    void dropFromPlainApiKeys(const Json& keys);
    void enterSessionOnly(const std::string& why);

    KeyValueStore* m_kv;
    CredentialStore* m_store;
    bool m_loaded = false;
    bool m_sessionOnly = false;
    bool m_plainCopyKept = false;
    Json m_apiKeys = Json::object();
    Json m_customKeys = Json::object();
    uint64_t m_revision = 0;
    /// Changed since the store last took them.
    bool m_apiDirty = false;
    bool m_customDirty = false;
    /// One load or flush at a time; the others wait their turn in order.
    bool m_busy = false;
    std::deque<std::shared_ptr<boost::asio::steady_timer>> m_waiting;
};

} // namespace zornes::gateway
