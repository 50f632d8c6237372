/*
 * Runs a key vault over in-memory stores and checks where each key ends up: in memory, in the
 * secure store, or as plain text in the key-value store. `load()` moves plain keys into the secure
 * store and removes the plain copies only after that write succeeded. `setApiKeys()` replaces the
 * keys in memory at once, and `flush()` waits for the write. When the secure store fails or is
 * absent, keys work for the session and existing plain copies stay. The stores outlive the vault,
 * so a second vault over the same pair behaves like a restarted program.
 */
#include "core/foundation/logger.hpp"
#include "core/foundation/memory_key_value_store.hpp"
#include "core/gateway/keys/api_key_vault.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"
#include "core/gateway/keys/off_thread_credential_store.hpp"

#include "fakes/run_async.hpp"

#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zornes::gateway {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

const std::string PLAIN_KEYS = R"({"openai":"sk-plain-openai-1","google":"g-plain-google-2"})";
// This key sits inside the provider list, so moving it means rewriting the list without the key;
// deleting the entry would lose the provider itself.
const std::string PLAIN_CUSTOM =
    R"([{"id":"prov1","name":"Box","baseUrl":"http://127.0.0.1:9/v1","apiKey":"custom-plain-3","models":[]}])";

/// Runs `step` (which awaits the vault) to its end on a fresh loop.
template <class Step>
void onLoop(Step step)
{
    // `step` is captured by reference, which holds because `runAsync` returns only after the
    // coroutine has ended.
    fakes::runAsync([&](auto) -> asio::awaitable<void> { co_await step(); });
}

// `RefusesWrites` fails a write, `Silent` gives no answer at all, and `Absent` hands the vault a
// null store.
enum class Store { Answering, RefusesWrites, Silent, Absent };

struct MigrationCase {
    const char* name;
    Store store;
    /// Whether the plain copies are still in the key-value store afterwards.
    bool plainKept;
    /// Whether the secure store holds the keys afterwards.
    bool secureHolds;
    const char* storage;
};

TEST(ApiKeyVaultTest, PlainKeysMoveOnceAndOnlyAfterASecureWrite)
{
    const std::vector<MigrationCase> cases = {
        {"store answers: moved, plain copies removed", Store::Answering, false, true, "secure"},
        {"store refuses the write: plain copies kept", Store::RefusesWrites, true, false, "session"},
        {"store silent: session only, plain copies kept", Store::Silent, true, false, "session"},
        {"no store at all: session only", Store::Absent, true, false, "session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryKeyValueStore kv;
        kv.set("quelt_api_keys_v1", PLAIN_KEYS);
        kv.set("quelt_custom_providers_v1", PLAIN_CUSTOM);
        MemoryCredentialStore secrets;
        // Both switches are set before the vault exists, so its first contact with the store
        // already meets the failure.
        secrets.setWritable(c.store != Store::RefusesWrites);
        secrets.setAnswering(c.store != Store::Silent);
        ApiKeyVault vault(&kv, c.store == Store::Absent ? nullptr : &secrets);
        // Must return even in the silent case, so loading cannot wait for the store without limit.
        onLoop([&] { return vault.load(); });

        // The keys are usable in every case.
        EXPECT_EQ(vault.apiKeys().value("openai", ""), "sk-plain-openai-1");
        EXPECT_EQ(vault.customProviderKeys().value("prov1", ""), "custom-plain-3");

        // The plain API keys have an entry of their own, which disappears as a whole after the
        // move. The provider list must survive in each case and lose just the key inside it.
        EXPECT_EQ(kv.get("quelt_api_keys_v1").has_value(), c.plainKept);
        auto list = kv.get("quelt_custom_providers_v1");
        ASSERT_TRUE(list);
        EXPECT_EQ(list->find("custom-plain-3") != std::string::npos, c.plainKept);
        EXPECT_EQ(secrets.entries().count("quelt_api_keys_v1") == 1, c.secureHolds);
        if (c.secureHolds) {
            EXPECT_NE(secrets.entries().at("quelt_api_keys_v1").find("sk-plain-openai-1"), std::string::npos);
        }
        auto status = vault.status();
        EXPECT_EQ(status.storage, c.storage);
        EXPECT_EQ(status.plainCopyKept, c.plainKept);
        // A session-only vault must explain itself with a message; a secure one has none.
        EXPECT_EQ(status.message.empty(), c.storage == std::string("secure"));

        // A new key is never written in the clear.
        vault.setApiKeys(Json{{"openai", "sk-plain-openai-1"}, {"anthropic", "sk-new-anthropic-4"}});
        onLoop([&] { return vault.flush(); });
        // Scans each stored value, not just the known names, so a new key written in the clear
        // under another name is caught too. In the failing cases the new key therefore lives in
        // memory alone.
        for (const auto& [key, value] : kv.entries())
            EXPECT_EQ(value.find("sk-new-anthropic-4"), std::string::npos) << key;
        EXPECT_EQ(vault.apiKeys().value("anthropic", ""), "sk-new-anthropic-4");
        if (c.secureHolds) {
            EXPECT_NE(secrets.entries().at("quelt_api_keys_v1").find("sk-new-anthropic-4"), std::string::npos);
        }
    }
}

TEST(ApiKeyVaultTest, KeysComeBackFromTheStoreAndNeverReachTheLog)
{
    MemoryKeyValueStore kv;
    MemoryCredentialStore secrets;
    {
        // The inner scope destroys the first vault before the second is built, so the key can come
        // back only through the stores.
        ApiKeyVault first(&kv, &secrets);
        // Set before the first read finished: the change wins over the (empty) store and is written.
        first.setApiKeys(Json{{"openai", "sk-remembered-key-5"}});
        onLoop([&] { return first.load(); });
    }
    std::vector<std::string> lines;
    // Installed before the second vault loads, so whatever loading logs is captured as well. The
    // sink refers to `lines` and must be put back before that vector goes away.
    auto previous = log::setSink([&](const log::LogLine& line) { lines.push_back(line.message); });
    ApiKeyVault second(&kv, &secrets);
    onLoop([&] { return second.load(); });
    EXPECT_EQ(second.apiKeys().value("openai", ""), "sk-remembered-key-5");
    log::warn("[test]", "calling with sk-remembered-key-5");
    log::setSink(previous);
    // Exactly one line means that loading logged nothing; the single warning was kept, with the
    // key masked inside it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("sk-remembered-key-5"), std::string::npos);
    EXPECT_TRUE(kv.entries().empty());
}

// The remaining plain copy would bring a cleared key back at the next start, so clearing must
// reach that copy too.
TEST(ApiKeyVaultTest, ClearingAKeyInSessionModeAlsoDropsItsPlainCopy)
{
    MemoryKeyValueStore kv;
    kv.set("quelt_api_keys_v1", PLAIN_KEYS);
    ApiKeyVault vault(&kv, nullptr);
    onLoop([&] { return vault.load(); });
    Json keys = vault.apiKeys();
    keys.erase("openai");
    // There is no `flush()` before the checks, so the plain copy has to be updated within this
    // call. It is rewritten without "openai" and keeps "google".
    vault.setApiKeys(keys);
    EXPECT_EQ(vault.status().storage, "session");
    auto plain = kv.get("quelt_api_keys_v1");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->find("sk-plain-openai-1"), std::string::npos);
    EXPECT_NE(plain->find("g-plain-google-2"), std::string::npos);
}

/// A keyring whose lookups wait until released, as a locked one waits for the user
/// to unlock it. The wait is bounded so a faulty vault fails the test instead of hanging it.
class LockedKeyring : public BlockingCredentialStore {
public:
    Result<std::optional<std::string>> read(const std::string& name) override
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers spurious wake-ups and an unlock that came before the wait. After 20
        // s the read answers anyway, so a blocked loop shows up as a wrong order of events.
        m_changed.wait_for(lock, 20s, [this] { return m_unlocked; });
        if (name == API_KEYS_NAME)
            return std::optional<std::string>(R"({"openai":"sk-from-keyring-6"})");
        // Other names are reported as not stored, which is a success with an empty value and not
        // an error.
        return std::optional<std::string>();
    }
    Result<void> write(const std::string&, const std::string&) override { return {}; }
    Result<void> remove(const std::string&) override { return {}; }

    void unlock()
    {
        std::lock_guard lock(m_mutex);
        m_unlocked = true;
        m_changed.notify_all();
    }

private:
    // Guards `m_unlocked`, which the loop's thread sets while the lookup waits on another thread.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_unlocked = false;
};

TEST(ApiKeyVaultTest, ALockedKeyringNeverHoldsTheCoreThread)
{
    auto keyring = std::make_unique<LockedKeyring>();
    // Taken before the move, because the store owns the keyring afterwards. It stays valid for as
    // long as `store` lives.
    LockedKeyring* locked = keyring.get();
    OffThreadCredentialStore store(std::move(keyring));
    MemoryKeyValueStore kv;
    ApiKeyVault vault(&kv, &store);
    std::vector<std::string> order;
    fakes::runAsync([&](auto executor) -> asio::awaitable<void> {
        // The core's own timer fires while the lookup waits; only then is the keyring unlocked.
        asio::steady_timer timer(executor, 0ms);
        // The timer is due at once, but its handler can run only when the loop is free, that is,
        // after `load()` has suspended. A lookup made on the loop's own thread would keep it from
        // firing, and nobody would unlock the keyring.
        timer.async_wait([&](boost::system::error_code) {
            order.push_back("timer fired");
            locked->unlock();
        });
        co_await vault.load();
        order.push_back("keys read");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"timer fired", "keys read"}));
    EXPECT_EQ(vault.apiKeys().value("openai", ""), "sk-from-keyring-6");
    EXPECT_EQ(vault.status().storage, "secure");
}

} // namespace
} // namespace zornes::gateway
