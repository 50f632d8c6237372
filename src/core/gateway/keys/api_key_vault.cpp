#include "core/gateway/keys/api_key_vault.hpp"

#include "core/foundation/logger.hpp"

namespace zornes::gateway {

namespace {

constexpr std::string_view PREFIX = "[modelRegistry]";
constexpr std::string_view SESSION_ONLY_MESSAGE =
    "No system keyring answered, so API keys are kept for this session only and must be entered again after a restart.";

/// The text entries of a JSON object, registered with the logger as secrets.
Json textEntries(const Json& value)
{
    Json out = Json::object();
    if (!value.is_object())
        return out;
    for (const auto& [key, entry] : value.items()) {
        if (entry.is_string() && !entry.get<std::string>().empty()) {
            log::addSecret(entry.get<std::string>());
            out[key] = entry;
        }
    }
    return out;
}

/// Adds the entries of `from` that `into` lacks.
void mergeMissing(Json& into, const Json& from)
{
    for (const auto& [key, entry] : from.items()) {
        if (!into.contains(key))
            into[key] = entry;
    }
}

} // namespace

ApiKeyVault::ApiKeyVault(KeyValueStore* kv, CredentialStore* store) : m_kv(kv), m_store(store) {}

const Json& ApiKeyVault::apiKeys()
{
    ensureLoaded();
    return m_apiKeys;
}

const Json& ApiKeyVault::customProviderKeys()
{
    ensureLoaded();
    return m_customKeys;
}

bool ApiKeyVault::setApiKeys(Json keys)
{
    ensureLoaded();
    Json previous = m_apiKeys;
    m_apiKeys = textEntries(keys);
    if (m_sessionOnly) {
        // A plain copy that could not be moved loses what the user removed.
        Json removed = Json::object();
        for (const auto& [key, entry] : previous.items()) {
            if (!m_apiKeys.contains(key))
                removed[key] = entry;
        }
        dropFromPlainApiKeys(removed);
        return false;
    }
    return persist(API_KEYS_NAME, m_apiKeys);
}

bool ApiKeyVault::setCustomProviderKeys(Json keys)
{
    ensureLoaded();
    m_customKeys = textEntries(keys);
    if (m_sessionOnly)
        return false;
    return persist(CUSTOM_PROVIDER_KEYS_NAME, m_customKeys);
}

CredentialStatus ApiKeyVault::status()
{
    ensureLoaded();
    CredentialStatus status;
    status.storage = m_sessionOnly ? "session" : "secure";
    status.plainCopyKept = m_plainCopyKept;
    if (m_sessionOnly)
        status.message = std::string(SESSION_ONLY_MESSAGE);
    return status;
}

// ---- loading and the one-time move ------------------------------------------

void ApiKeyVault::ensureLoaded()
{
    if (m_loaded)
        return;
    m_loaded = true;
    if (!m_store)
        enterSessionOnly("no credential store");
    if (!m_sessionOnly)
        m_apiKeys = loadSecure(API_KEYS_NAME);
    if (!m_sessionOnly)
        m_customKeys = loadSecure(CUSTOM_PROVIDER_KEYS_NAME);
    migratePlainApiKeys();
    migratePlainCustomKeys();
}

Json ApiKeyVault::loadSecure(std::string_view name)
{
    auto stored = m_store->read(std::string(name));
    if (!stored) {
        enterSessionOnly(stored.error().message);
        return Json::object();
    }
    if (!stored->has_value())
        return Json::object();
    return textEntries(parseJsonOrDiscarded(**stored));
}

void ApiKeyVault::migratePlainApiKeys()
{
    if (!m_kv)
        return;
    auto plain = m_kv->get(std::string(API_KEYS_NAME));
    if (!plain)
        return;
    Json parsed = parseJsonOrDiscarded(*plain);
    if (!parsed.is_object()) {
        // Not a key map: nothing to keep in the clear.
        m_kv->remove(std::string(API_KEYS_NAME));
        return;
    }
    mergeMissing(m_apiKeys, textEntries(parsed));
    if (m_sessionOnly) {
        m_plainCopyKept = true;
        return;
    }
    if (persist(API_KEYS_NAME, m_apiKeys)) {
        m_kv->remove(std::string(API_KEYS_NAME));
    } else {
        m_plainCopyKept = true;
    }
}

void ApiKeyVault::migratePlainCustomKeys()
{
    if (!m_kv)
        return;
    auto stored = m_kv->get(std::string(CUSTOM_PROVIDERS_KEY));
    if (!stored)
        return;
    Json list = parseJsonOrDiscarded(*stored);
    if (!list.is_array())
        return;
    Json found = Json::object();
    for (auto& entry : list) {
        if (!entry.is_object() || !entry.contains("apiKey") || !entry.contains("id") || !entry["id"].is_string())
            continue;
        if (entry["apiKey"].is_string() && !entry["apiKey"].get<std::string>().empty())
            found[entry["id"].get<std::string>()] = entry["apiKey"];
    }
    if (found.empty())
        return;
    mergeMissing(m_customKeys, textEntries(found));
    if (m_sessionOnly) {
        m_plainCopyKept = true;
        return;
    }
    if (!persist(CUSTOM_PROVIDER_KEYS_NAME, m_customKeys)) {
        m_plainCopyKept = true;
        return;
    }
    for (auto& entry : list) {
        if (entry.is_object())
            entry.erase("apiKey");
    }
    if (!m_kv->set(std::string(CUSTOM_PROVIDERS_KEY), dumpJson(list)))
        log::error(PREFIX, "failed to persist custom providers");
}

// ---- writing ----------------------------------------------------------------

bool ApiKeyVault::persist(std::string_view name, const Json& keys)
{
    auto written = m_store->write(std::string(name), dumpJson(keys));
    if (!written) {
        log::error(PREFIX, "failed to persist API keys: {}", written.error().message);
        enterSessionOnly(written.error().message);
        return false;
    }
    return true;
}

void ApiKeyVault::dropFromPlainApiKeys(const Json& removed)
{
    if (!m_kv || removed.empty())
        return;
    auto plain = m_kv->get(std::string(API_KEYS_NAME));
    if (!plain)
        return;
    Json parsed = parseJsonOrDiscarded(*plain);
    if (!parsed.is_object())
        return;
    for (const auto& [key, entry] : removed.items())
        parsed.erase(key);
    bool ok = parsed.empty() ? m_kv->remove(std::string(API_KEYS_NAME))
                             : m_kv->set(std::string(API_KEYS_NAME), dumpJson(parsed));
    if (!ok)
        log::error(PREFIX, "failed to persist API keys");
}

void ApiKeyVault::enterSessionOnly(const std::string& why)
{
    if (!m_sessionOnly)
        log::warn(PREFIX, "credential store unavailable ({}); API keys are kept for this session only", why);
    m_sessionOnly = true;
}

} // namespace zornes::gateway
