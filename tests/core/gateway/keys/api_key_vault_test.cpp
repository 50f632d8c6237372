#include "core/foundation/logger.hpp"
#include "core/foundation/memory_key_value_store.hpp"
#include "core/gateway/keys/api_key_vault.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zornes::gateway {
namespace {

const std::string PLAIN_KEYS = R"({"openai":"sk-plain-openai-1","google":"g-plain-google-2"})";
const std::string PLAIN_CUSTOM =
    R"([{"id":"prov1","name":"Box","baseUrl":"http://127.0.0.1:9/v1","apiKey":"custom-plain-3","models":[]}])";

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
        secrets.setWritable(c.store != Store::RefusesWrites);
        secrets.setAnswering(c.store != Store::Silent);
        ApiKeyVault vault(&kv, c.store == Store::Absent ? nullptr : &secrets);

        // The keys are usable in every case.
        EXPECT_EQ(vault.apiKeys().value("openai", ""), "sk-plain-openai-1");
        EXPECT_EQ(vault.customProviderKeys().value("prov1", ""), "custom-plain-3");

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
        EXPECT_EQ(status.message.empty(), c.storage == std::string("secure"));

        // A new key is never written in the clear.
        vault.setApiKeys(Json{{"openai", "sk-plain-openai-1"}, {"anthropic", "sk-new-anthropic-4"}});
        for (const auto& [key, value] : kv.entries())
            EXPECT_EQ(value.find("sk-new-anthropic-4"), std::string::npos) << key;
        EXPECT_EQ(vault.apiKeys().value("anthropic", ""), "sk-new-anthropic-4");
    }
}

TEST(ApiKeyVaultTest, KeysComeBackFromTheStoreAndNeverReachTheLog)
{
    MemoryKeyValueStore kv;
    MemoryCredentialStore secrets;
    {
        ApiKeyVault first(&kv, &secrets);
        first.setApiKeys(Json{{"openai", "sk-remembered-key-5"}});
    }
    std::vector<std::string> lines;
    auto previous = log::setSink([&](const log::LogLine& line) { lines.push_back(line.message); });
    ApiKeyVault second(&kv, &secrets);
    EXPECT_EQ(second.apiKeys().value("openai", ""), "sk-remembered-key-5");
    log::warn("[test]", "calling with sk-remembered-key-5");
    log::setSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("sk-remembered-key-5"), std::string::npos);
    EXPECT_TRUE(kv.entries().empty());
}

TEST(ApiKeyVaultTest, ClearingAKeyInSessionModeAlsoDropsItsPlainCopy)
{
    MemoryKeyValueStore kv;
    kv.set("quelt_api_keys_v1", PLAIN_KEYS);
    ApiKeyVault vault(&kv, nullptr);
    Json keys = vault.apiKeys();
    keys.erase("openai");
    EXPECT_FALSE(vault.setApiKeys(keys));
    auto plain = kv.get("quelt_api_keys_v1");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->find("sk-plain-openai-1"), std::string::npos);
    EXPECT_NE(plain->find("g-plain-google-2"), std::string::npos);
}

} // namespace
} // namespace zornes::gateway
