/*
 * Keeps two in-memory key maps in step with an awaited credential store. Changes replace a map at
 * once and set a dirty flag; `load` and `flush` later take a turn, so their store calls never
 * interleave, and write whatever is flagged. The first failure to reach or write the store
 * switches the object to session-only mode, after which neither map is written again. Since the
 * maps can change during an await, flags are cleared before a write and checked after a read.
 */
#include "core/gateway/keys/api_key_vault.hpp"

#include "core/foundation/logger.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zornes::gateway {

namespace {

constexpr std::string_view PREFIX = "[modelRegistry]";
constexpr std::string_view SESSION_ONLY_MESSAGE =
    "No system keyring answered, so API keys are kept for this session only and must be entered again after a restart.";

/// The text entries of a JSON object, registered with the logger as secrets.
Json textEntries(const Json& value)
{
    // Non-text and empty entries are dropped, so sending an empty text removes a key:
    // {"a":"k1","b":"","c":5} becomes {"a":"k1"}. Anything that is not an object yields an empty
    // map.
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
    // Entries already in `into` win: {"a":"new"} merged with {"a":"old","b":"x"} gives
    // {"a":"new","b":"x"}. An old plain copy therefore never overwrites a newer key.
    for (const auto& [key, entry] : from.items()) {
        if (!into.contains(key))
            into[key] = entry;
    }
}

} // namespace

/// Holds the vault's turn until it goes out of scope.
class ApiKeyVault::Turn {
public:
    // Takes nothing itself: it must be built right after `takeTurn` has finished. The destructor
    // then gives the turn back on early returns and exceptions too.
    explicit Turn(ApiKeyVault& vault) : m_vault(vault) {}
    ~Turn() { m_vault.endTurn(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    ApiKeyVault& m_vault;
};

ApiKeyVault::ApiKeyVault(KeyValueStore* kv, CredentialStore* store) : m_kv(kv), m_store(store) {}

void ApiKeyVault::setApiKeys(Json keys)
{
    // Needed only for the session-only branch, which compares old and new: going from {a, b} to
    // {a} makes b the removed entry.
    Json previous = m_apiKeys;
    m_apiKeys = textEntries(keys);
    ++m_revision;
    if (m_sessionOnly) {
        // A plain copy that could not be moved loses what the user removed.
        Json removed = Json::object();
        for (const auto& [key, entry] : previous.items()) {
            if (!m_apiKeys.contains(key))
                removed[key] = entry;
        }
        dropFromPlainApiKeys(removed);
        return;
    }
    // Only marks the change, since this function cannot await; the next `writePending` picks it
    // up.
    m_apiDirty = true;
}

void ApiKeyVault::setCustomProviderKeys(Json keys)
{
    m_customKeys = textEntries(keys);
    ++m_revision;
    if (!m_sessionOnly)
        m_customDirty = true;
}

// Reports "secure" until a store call has failed or `load` has found no store, so before `load` it
// is only provisional.
CredentialStatus ApiKeyVault::status() const
{
    CredentialStatus status;
    status.storage = m_sessionOnly ? "session" : "secure";
    status.plainCopyKept = m_plainCopyKept;
    if (m_sessionOnly)
        status.message = std::string(SESSION_ONLY_MESSAGE);
    return status;
}

// ---- turns ------------------------------------------------------------------

boost::asio::awaitable<void> ApiKeyVault::takeTurn()
{
    // The timer never expires by itself, so only the cancel in `endTurn` ends the wait, and
    // `as_tuple` turns that cancellation into a value instead of an exception. The loop checks
    // again because another caller may take the turn before the woken one resumes.
    while (m_busy) {
        auto executor = co_await boost::asio::this_coro::executor;
        auto wake = std::make_shared<boost::asio::steady_timer>(executor, boost::asio::steady_timer::time_point::max());
        m_waiting.push_back(wake);
        co_await wake->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    m_busy = true;
}

void ApiKeyVault::endTurn()
{
    // The flag is cleared even when someone waits; the woken coroutine sets it itself in
    // `takeTurn`.
    m_busy = false;
    if (m_waiting.empty())
        return;
    auto next = std::move(m_waiting.front());
    m_waiting.pop_front();
    next->cancel();
}

// ---- loading and the one-time move ------------------------------------------
// Every wait is a named step: GCC 12 destroys temporaries made inside a co_await expression twice.

boost::asio::awaitable<void> ApiKeyVault::load()
{
    if (m_loaded)
        co_return;
    auto waiting = takeTurn();
    co_await std::move(waiting);
    Turn turn(*this);
    // Checked again because another caller may have finished loading while this one waited for its
    // turn.
    if (m_loaded)
        co_return;
    // From here on a null store is never dereferenced, because each use of it is behind a
    // session-only check.
    if (!m_store)
        enterSessionOnly("no credential store");
    if (!m_sessionOnly) {
        auto reading = loadSecure(API_KEYS_NAME);
        Json stored = co_await std::move(reading);
        // Checked after the read, as `setApiKeys` may have run meanwhile. If so, the whole map of
        // this session stands and the stored one is discarded, not merged.
        if (!m_apiDirty) {
            m_apiKeys = std::move(stored);
            ++m_revision;
        }
    }
    // Asked anew because the first read may just have failed and ended the use of the store.
    if (!m_sessionOnly) {
        auto reading = loadSecure(CUSTOM_PROVIDER_KEYS_NAME);
        Json stored = co_await std::move(reading);
        if (!m_customDirty) {
            m_customKeys = std::move(stored);
            ++m_revision;
        }
    }
    // The moves come after both reads so that stored keys take precedence over plain copies.
    auto movingKeys = migratePlainApiKeys();
    co_await std::move(movingKeys);
    auto movingCustomKeys = migratePlainCustomKeys();
    co_await std::move(movingCustomKeys);
    m_loaded = true;
    auto writing = writePending();
    co_await std::move(writing);
}

boost::asio::awaitable<void> ApiKeyVault::flush()
{
    // `load` must give back its turn before this function takes one: a turn cannot be nested, and
    // asking for a second while holding one would wait forever.
    auto loading = load();
    co_await std::move(loading);
    auto waiting = takeTurn();
    co_await std::move(waiting);
    Turn turn(*this);
    auto writing = writePending();
    co_await std::move(writing);
}

boost::asio::awaitable<Json> ApiKeyVault::loadSecure(std::string_view name)
{
    auto reading = m_store->read(std::string(name));
    auto stored = co_await std::move(reading);
    // Two layers: an error means the store did not answer and ends its use, while an empty
    // optional only means nothing was saved yet.
    if (!stored) {
        enterSessionOnly(stored.error().message);
        co_return Json::object();
    }
    if (!stored->has_value())
        co_return Json::object();
    co_return textEntries(parseJsonOrDiscarded(**stored));
}

boost::asio::awaitable<void> ApiKeyVault::migratePlainApiKeys()
{
    if (!m_kv)
        co_return;
    auto plain = m_kv->get(std::string(API_KEYS_NAME));
    if (!plain)
        co_return;
    Json parsed = parseJsonOrDiscarded(*plain);
    if (!parsed.is_object()) {
        // Not a key map: nothing to keep in the clear.
        m_kv->remove(std::string(API_KEYS_NAME));
        co_return;
    }
    mergeMissing(m_apiKeys, textEntries(parsed));
    ++m_revision;
    if (m_sessionOnly) {
        m_plainCopyKept = true;
        co_return;
    }
    // Cleared before the write, which carries every change so far. A change made during the await
    // sets it again and is written by `writePending`.
    m_apiDirty = false;
    auto writing = persist(API_KEYS_NAME, m_apiKeys);
    if (co_await std::move(writing)) {
        m_kv->remove(std::string(API_KEYS_NAME));
    } else {
        m_plainCopyKept = true;
    }
}

boost::asio::awaitable<void> ApiKeyVault::migratePlainCustomKeys()
{
    if (!m_kv)
        co_return;
    auto stored = m_kv->get(std::string(CUSTOM_PROVIDERS_KEY));
    if (!stored)
        co_return;
    Json list = parseJsonOrDiscarded(*stored);
    if (!list.is_array())
        co_return;
    Json found = Json::object();
    for (auto& entry : list) {
        if (!entry.is_object() || !entry.contains("apiKey") || !entry.contains("id") || !entry["id"].is_string())
            continue;
        if (entry["apiKey"].is_string() && !entry["apiKey"].get<std::string>().empty())
            found[entry["id"].get<std::string>()] = entry["apiKey"];
    }
    // Without a key in the list there is nothing to move, so neither the store nor the list is
    // written.
    if (found.empty())
        co_return;
    mergeMissing(m_customKeys, textEntries(found));
    ++m_revision;
    if (m_sessionOnly) {
        m_plainCopyKept = true;
        co_return;
    }
    m_customDirty = false;
    auto writing = persist(CUSTOM_PROVIDER_KEYS_NAME, m_customKeys);
    if (!co_await std::move(writing)) {
        m_plainCopyKept = true;
        co_return;
    }
    // The list may have changed while the store wrote: take it again.
    if (auto now = m_kv->get(std::string(CUSTOM_PROVIDERS_KEY)))
        list = parseJsonOrDiscarded(*now);
    if (!list.is_array())
        co_return;
    for (auto& entry : list) {
        if (entry.is_object())
            entry.erase("apiKey");
    }
    if (!m_kv->set(std::string(CUSTOM_PROVIDERS_KEY), dumpJson(list)))
        log::error(PREFIX, "failed to persist custom providers");
}

// ---- writing ----------------------------------------------------------------

boost::asio::awaitable<void> ApiKeyVault::writePending()
{
    // A change made while a write was under way is written next.
    while (!m_sessionOnly && (m_apiDirty || m_customDirty)) {
        if (m_apiDirty) {
            // Clearing after the await would lose a change made during it. With the flag cleared
            // first, such a change causes another round with the newer map.
            m_apiDirty = false;
            auto writing = persist(API_KEYS_NAME, m_apiKeys);
            co_await std::move(writing);
        } else {
            m_customDirty = false;
            auto writing = persist(CUSTOM_PROVIDER_KEYS_NAME, m_customKeys);
            co_await std::move(writing);
        }
    }
    // Matters when a failed write ended the loop: changes still flagged have no store to go to.
    m_apiDirty = m_customDirty = false;
}

// `keys` is a copy, so replacing the live map during the write does not alter what is written. A
// failure is not retried: it enters session-only mode and returns false, which makes the
// migrations keep the plain copy.
boost::asio::awaitable<bool> ApiKeyVault::persist(std::string_view name, Json keys)
{
    auto writing = m_store->write(std::string(name), dumpJson(keys));
    auto written = co_await std::move(writing);
    if (!written) {
        log::error(PREFIX, "failed to persist API keys: {}", written.error().message);
        enterSessionOnly(written.error().message);
        co_return false;
    }
    co_return true;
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
    // Removing b from a plain {a, b} writes back {a}; removing the last key deletes the entry
    // rather than leaving an empty object.
    bool ok = parsed.empty() ? m_kv->remove(std::string(API_KEYS_NAME))
                             : m_kv->set(std::string(API_KEYS_NAME), dumpJson(parsed));
    if (!ok)
        log::error(PREFIX, "failed to persist API keys");
}

// One way: nothing in this class resets the flag, and the warning is logged only on the first
// call.
void ApiKeyVault::enterSessionOnly(const std::string& why)
{
    if (!m_sessionOnly)
        log::warn(PREFIX, "credential store unavailable ({}); API keys are kept for this session only", why);
    m_sessionOnly = true;
}

} // namespace zornes::gateway
