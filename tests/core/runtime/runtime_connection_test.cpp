// The runtime's base URL, connect links, key masking and stored settings.
#include "core/foundation/memory_key_value_store.hpp"
#include "core/runtime/runtime_connection.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zornes::runtime {
namespace {

// Checks the pure functions that read what a user types or pastes (base URLs, connect links, keys,
// origins) and then the connection object that stores the outcome. The function tests are mostly
// tables of input and expected result, with the input printed on failure. The object's tests run
// on an in-memory store and a plain optional for the key, so they can look at what was written as
// well as what is read back. Two rules run through them: unusable input falls back to a default or
// is refused, and a key goes no further than the origin it belongs to.
struct NormalizeCase {
    const char* input;
    const char* expected;
};

TEST(NormalizeKestrivelBaseUrl, GivesTheV1BaseOfWhatTheUserTyped)
{
    // Blank text gives the default base. Trailing slashes, a chat path and a connect link's path
    // and fragment are cut off before /v1 is added. The chat path is matched without regard to
    // case, but a version already present keeps its spelling, so V1 stays V1.
    const NormalizeCase cases[] = {
        {"", "http://127.0.0.1:8088/v1"},
        {"   ", "http://127.0.0.1:8088/v1"},
        {"http://192.168.1.20:8088/", "http://192.168.1.20:8088/v1"},
        {"http://192.168.1.20:8088///", "http://192.168.1.20:8088/v1"},
        {"http://box:8088/v1/chat/completions", "http://box:8088/v1"},
        {"http://box:8088/V1/Chat/Completions/", "http://box:8088/V1"},
        {"http://box:8088/v1", "http://box:8088/v1"},
        {"http://127.0.0.1:9000/connect#k=abc", "http://127.0.0.1:9000/v1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeKestrivelBaseUrl(c.input), c.expected) << c.input;
}

TEST(ParseKestrivelConnectLink, ReadsBaseKeyModeAndAppName)
{
    // The blanks around the link are trimmed and %20 inside the key is decoded. The health address
    // sits at the origin, not below /v1.
    auto link = parseKestrivelConnectLink("  http://127.0.0.1:8088/connect#k=abc%20def&m=kestrivel/code.fast&n=my-app  ");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->origin, "http://127.0.0.1:8088");
    EXPECT_EQ(link->baseUrl, "http://127.0.0.1:8088/v1");
    EXPECT_EQ(link->healthUrl, "http://127.0.0.1:8088/healthz");
    EXPECT_EQ(link->apiKey, "abc def");
    EXPECT_EQ(link->model, "kestrivel/code.fast");
    EXPECT_TRUE(link->modelExplicit);
    EXPECT_EQ(link->app, "my-app");

    // A slash after connect is accepted, and an IPv6 host keeps its brackets. With no m in the
    // link the mode is kestrivel/auto, and modelExplicit tells that default from a mode the link
    // named.
    auto plain = parseKestrivelConnectLink("https://[::1]:8443/connect/#k=only");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->origin, "https://[::1]:8443");
    EXPECT_EQ(plain->model, "kestrivel/auto");
    EXPECT_FALSE(plain->modelExplicit);
    EXPECT_EQ(plain->app, std::nullopt);
}

TEST(ParseKestrivelConnectLink, TheFirstKeyWinsAndBadPiecesAreSkipped)
{
    // The fragment opens with an empty piece, repeats k, cuts a percent escape short and ends with
    // a nameless value. None of these costs the link its key, and the second k does not replace
    // the first.
    auto link = parseKestrivelConnectLink("http://127.0.0.1:8088/connect#&k=abc&k=def&bad=%E0%A4%A&=x");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->apiKey, "abc");
}

TEST(ParseKestrivelConnectLink, RefusesWhatIsNotAConnectLink)
{
    // A key that is blank or does not decode to valid UTF-8 counts as no key, and without a key
    // there is no link.
    const char* refused[] = {
        "",
        "http://127.0.0.1:8088/connect",             // no key
        "http://127.0.0.1:8088/connect#k=%20",       // blank key
        "http://127.0.0.1:8088/connect#k=%C0%AF",    // an overlong form is no character
        "http://127.0.0.1:8088/connect#k=%ED%A0%80", // nor is a lone surrogate
        "http://127.0.0.1:8088/connect/extra#k=abc", // more after /connect/
        "http://127.0.0.1:8088/other#k=abc",
        "ftp://127.0.0.1:8088/connect#k=abc",
        "kestrivel://127.0.0.1/connect#k=abc",
        "http://127.0.0.1:8088/connect #k=abc",
        "not a url",
    };
    for (const char* text : refused)
        EXPECT_FALSE(parseKestrivelConnectLink(text)) << text;
}

TEST(ParseKestrivelConnectLink, DropsAnAppNameOutsideTheRules)
{
    const std::string base = "http://127.0.0.1:8088/connect#k=abc&n=";
    // The longest name kept is 64 characters. A name that breaks the rules is dropped while the
    // rest of the link still applies.
    const std::map<std::string, std::optional<std::string>> cases = {
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), std::nullopt},
        {"%20lead", std::string("lead")}, // trimmed first, so the blank goes
        {"a%09b", std::nullopt},          // a tab is not printable
        {"caf%C3%A9", std::nullopt},      // not ASCII
        {"two words", std::nullopt},      // white space in the link itself
        {"two%20words", std::string("two words")},
    };
    for (const auto& [name, expected] : cases) {
        auto link = parseKestrivelConnectLink(base + name);
        // A raw blank is the exception: it makes the whole link unreadable, whereas the same blank
        // written as %20 is part of a valid name.
        if (name == "two words") {
            EXPECT_FALSE(link);
            continue;
        }
        ASSERT_TRUE(link) << name;
        EXPECT_EQ(link->app, expected) << name;
    }
}

TEST(MaskKestrivelKey, ShowsOnlyTheEndsOfALongKey)
{
    EXPECT_EQ(maskKestrivelKey("abc"), "\u2022\u2022\u2022\u2022");
    // Built in a loop because the bullet takes three bytes in UTF-8, so the string constructor
    // that repeats one char cannot make it.
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += "\u2022";
    EXPECT_EQ(maskKestrivelKey("0123456789"), ten);
    // Eleven characters once the blanks are trimmed, the first length shown in part: four at each
    // end around an ellipsis. At ten, the key is still hidden completely.
    EXPECT_EQ(maskKestrivelKey(" 0123456789A "), "0123\u2026789A");
}

TEST(IsLocalRuntimeOrigin, KnowsTheLoopbackHosts)
{
    for (const char* local : {"http://127.0.0.1:8088", "http://localhost:1", "http://LocalHost:2", "http://[::1]:8088",
                              "http://[0:0:0:0:0:0:0:1]:8088", "http://127.4.5.6", "http://127.255.255.255/v1"})
        EXPECT_TRUE(isLocalRuntimeOrigin(local)) << local;
    // Names that only begin like a loopback address are other machines.
    for (const char* remote :
         {"http://192.168.1.2:8088", "https://example.test", "http://128.0.0.1", "garbage", "http://127.0.0.1.attacker.example",
          "https://127.0.0.1.nip.io:8088", "http://127.attacker.example", "http://localhost.attacker.example",
          "http://[::2]:8088", "http://[::ffff:10.0.0.1]", "http://0.0.0.0:8088"})
        EXPECT_FALSE(isLocalRuntimeOrigin(remote)) << remote;
}

class RuntimeConnectionTest : public ::testing::Test {
protected:
    MemoryKeyValueStore kv;
    std::optional<std::string> key;
    int cacheClears = 0;
    // Declared last because it holds a pointer to kv and callbacks that use key and cacheClears:
    // members are built in this order and destroyed in reverse, so those outlive it.
    RuntimeConnection connection{&kv,
                                 RuntimeConnection::KeyAccess{[this] { return key; },
                                                              [this](const std::string& k) {
                                                                  // Storing an empty key means removing it, which is
                                                                  // how hasStoredKey becomes false again.
                                                                  key = k.empty() ? std::nullopt : std::optional(k);
                                                              }},
                                 [this] { ++cacheClears; }};
};

TEST_F(RuntimeConnectionTest, DefaultsUntilSomethingIsStored)
{
    EXPECT_EQ(connection.baseUrl(), "http://127.0.0.1:8088/v1");
    EXPECT_EQ(connection.origin(), "http://127.0.0.1:8088");
    EXPECT_EQ(connection.healthUrl(), "http://127.0.0.1:8088/healthz");
    EXPECT_EQ(connection.appName(), "zornes-taveo");
    EXPECT_EQ(connection.accessKey(), "kx-plain");
    EXPECT_FALSE(connection.hasStoredKey());

    // Written straight to the store, past setBaseUrl, to show that a damaged entry also falls back
    // to the default origin when it is read.
    kv.set("kestrivel_kestrivel_base_url", "not a url");
    EXPECT_EQ(connection.origin(), "http://127.0.0.1:8088");
}

TEST_F(RuntimeConnectionTest, TheDefaultKeyGoesOnlyToThisMachine)
{
    EXPECT_EQ(connection.keyFor("http://127.0.0.1:8088"), "kx-plain");
    EXPECT_EQ(connection.keyFor("http://192.168.1.9:8088"), std::nullopt);
    // The key is trimmed before it is stored, and the call returns the key now in force; clearing
    // it further down therefore returns the default key.
    EXPECT_EQ(connection.setAccessKey("  secret-key  "), "secret-key");
    // The user's key goes only to the runtime the user chose.
    EXPECT_EQ(connection.keyFor("http://192.168.1.9:8088"), std::nullopt);
    EXPECT_EQ(connection.keyFor("http://127.0.0.1:8787"), "kx-plain");
    EXPECT_EQ(connection.keyFor("http://127.0.0.1:8088"), "secret-key");
    // The same stored key now goes to this address, because the choice of base decides who gets
    // it. Before this line the address got no key at all.
    connection.setBaseUrl("http://192.168.1.9:8088");
    EXPECT_EQ(connection.keyFor("http://192.168.1.9:8088"), "secret-key");
    EXPECT_EQ(connection.setAccessKey(""), "kx-plain");
    EXPECT_FALSE(connection.hasStoredKey());
}

TEST_F(RuntimeConnectionTest, TellsABaseTheUserSetFromOneDetectionFilledIn)
{
    EXPECT_FALSE(connection.baseSetByUser());
    // This is the default base with an extra slash; it is compared after normalizing, so typing it
    // does not count as a choice.
    connection.setBaseUrl("http://127.0.0.1:8088/v1/");
    EXPECT_FALSE(connection.baseSetByUser());
    connection.setDetectedBaseUrl("http://127.0.0.1:8787");
    EXPECT_EQ(connection.baseUrl(), "http://127.0.0.1:8787/v1");
    EXPECT_FALSE(connection.baseSetByUser());
    connection.setBaseUrl("http://10.0.0.5:9000");
    EXPECT_TRUE(connection.baseSetByUser());
}

TEST_F(RuntimeConnectionTest, StoresTheAppNameOnlyWhenItDiffers)
{
    EXPECT_EQ(connection.setAppName("  studio "), "studio");
    EXPECT_EQ(kv.get("kestrivel_app_name_v1"), "studio");
    // Setting the default name removes the entry instead of storing it, so the store holds a name
    // only if it differs.
    EXPECT_EQ(connection.setAppName("zornes-taveo"), "zornes-taveo");
    EXPECT_EQ(kv.get("kestrivel_app_name_v1"), std::nullopt);
}

TEST_F(RuntimeConnectionTest, ALinkToAnotherOriginClearsTheModeCache)
{
    // The link leads to the origin already in use, so the cached modes still hold and are kept,
    // while the key and the app name are taken over.
    auto same = parseKestrivelConnectLink("http://127.0.0.1:8088/connect#k=first&n=one");
    auto applied = connection.applyConnectLink(*same);
    EXPECT_FALSE(applied.originChanged);
    EXPECT_EQ(cacheClears, 0);
    EXPECT_EQ(key, "first");
    EXPECT_EQ(connection.appName(), "one");

    // Another port is another origin, so the modes cached from the old runtime are cleared, once.
    // This link names no app, so the name "one" from the first link gives way to the default.
    auto other = parseKestrivelConnectLink("http://127.0.0.1:9123/connect#k=second");
    applied = connection.applyConnectLink(*other);
    EXPECT_TRUE(applied.originChanged);
    EXPECT_EQ(applied.baseUrl, "http://127.0.0.1:9123/v1");
    EXPECT_EQ(cacheClears, 1);
    EXPECT_EQ(key, "second");
    EXPECT_EQ(connection.appName(), "zornes-taveo");
    EXPECT_EQ(connection.baseUrl(), "http://127.0.0.1:9123/v1");
}

} // namespace
} // namespace zornes::runtime
