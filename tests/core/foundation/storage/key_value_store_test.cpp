/*
 * Runs one script of sets, gets and removals against a store in memory and one in an SQLite file,
 * reopening each between steps to show what persists. It then checks failure: a refused write
 * leaves the old value, and a table that can't be read looks like a key that was never set.
 */
#include "core/foundation/memory_key_value_store.hpp"
#include "core/foundation/storage/sqlite_key_value_store.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "storage_test_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace zornes::storage {
namespace {

/// One KeyValueStore under test, reopenable where it is backed by a file.
struct Backend {
    const char* name;
    // Each call gives a new store object over the same data, which is what lets the test reopen
    // it.
    std::function<std::unique_ptr<KeyValueStore>()> open;
};

// Owns the storage service together with the store that works on its database, so dropping this
// one object closes both.
class SqliteBacked : public KeyValueStore {
public:
    explicit SqliteBacked(const std::filesystem::path& folder) : m_storage(folder), m_store(m_storage.database()) {}
    std::optional<std::string> get(const std::string& key) override { return m_store.get(key); }

protected:
    bool write(const std::string& key, const std::string& value) override { return m_store.set(key, value); }
    bool erase(const std::string& key) override { return m_store.remove(key); }

private:
    // Must stay declared before m_store: members are built in this order, the store takes its
    // database from the service, and it has to be destroyed first.
    StorageService m_storage;
    SqliteKeyValueStore m_store;
};

TEST(KeyValueStore, SetGetRemoveAndSurviveAReopen)
{
    testing::TempFolder folder;
    auto memory = std::make_shared<MemoryKeyValueStore>();
    // Forwards to a memory store held by shared pointer, so the contents outlive the wrapper that
    // a reopen throws away.
    struct Shared : KeyValueStore {
        std::shared_ptr<MemoryKeyValueStore> inner;
        std::optional<std::string> get(const std::string& k) override { return inner->get(k); }
        bool write(const std::string& k, const std::string& v) override { return inner->set(k, v); }
        bool erase(const std::string& k) override { return inner->remove(k); }
    };
    const std::vector<Backend> backends{
        {"memory", [&] { auto s = std::make_unique<Shared>(); s->inner = memory; return std::unique_ptr<KeyValueStore>(std::move(s)); }},
        {"sqlite", [&] { return std::unique_ptr<KeyValueStore>(std::make_unique<SqliteBacked>(folder.path())); }},
    };
    for (const auto& backend : backends) {
        SCOPED_TRACE(backend.name);
        auto store = backend.open();
        EXPECT_EQ(store->get("app-theme"), std::nullopt);
        EXPECT_TRUE(store->set("app-theme", "dark"));
        EXPECT_TRUE(store->set("kestrivel_zorne_settings_v1", R"({"a":1})"));
        EXPECT_TRUE(store->set("app-theme", "light"));
        // Removing a key that does not exist counts as success.
        EXPECT_TRUE(store->remove("never-set"));
        // The new store is opened before the assignment destroys the old one, so for SQLite two of
        // them are briefly open on the same file.
        store = backend.open();
        EXPECT_EQ(store->get("app-theme"), "light");
        EXPECT_TRUE(store->remove("app-theme"));
        store = backend.open();
        EXPECT_EQ(store->get("app-theme"), std::nullopt);
        EXPECT_EQ(store->get("kestrivel_zorne_settings_v1"), R"({"a":1})");
    }

    // The memory store still holds the settings entry from the loop, so the last check can show
    // that neither the refused set nor the refused removal touched it.
    memory->failWrites(true);
    EXPECT_FALSE(memory->set("kestrivel_zorne_settings_v1", "x"));
    EXPECT_FALSE(memory->remove("kestrivel_zorne_settings_v1"));
    EXPECT_EQ(memory->get("kestrivel_zorne_settings_v1"), R"({"a":1})");
}

TEST(KeyValueStore, ATableThatCannotBeReadReadsAsNothing)
{
    testing::TempFolder folder;
    StorageService storage(folder.path());
    SqliteKeyValueStore settings(storage.database());
    ASSERT_TRUE(settings.set("app-theme", "dark"));
    // Takes the table away after the store has already written to it, so the failure comes in the
    // middle of its use and not at opening.
    testing::RawDatabase(folder.file()).exec("DROP TABLE kv");
    EXPECT_EQ(settings.get("app-theme"), std::nullopt);
    EXPECT_FALSE(settings.set("app-theme", "light"));
}

} // namespace
} // namespace zornes::storage
