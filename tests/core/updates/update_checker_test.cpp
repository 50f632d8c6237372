/*
 * Drives UpdateChecker against a local HTTP host whose answers each test scripts, and reads the
 * outcome from the checker's state, the key-value store and the requests the host recorded. A
 * fixture test shares one store, one clock value and one change counter with the checkers it
 * makes, so moving the clock or editing the store affects a checker that already exists. Checks
 * are coroutines, and each one is run to its end before its results are asserted. Two smaller
 * suites at the end cover reading a minisign key and choosing the feed address from the stored
 * setting.
 */
#include "core/updates/update_checker.hpp"
#include "core/updates/minisign.hpp"

#include "core/foundation/memory_key_value_store.hpp"
#include "core/net/http_client.hpp"
#include "fakes/fake_provider.hpp"
#include "fakes/minisign_test_key.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace zornes::updates {
namespace {

using fakes::MinisignTestKey;
using fakes::ScriptedResponse;

// The same instant that SetUp stores as text for the install date; the two HTTP dates below lie 14
// days before it and 16 days after it.
constexpr int64_t INSTALLED = 1'781'524'800'000; // 2026-06-15T12:00:00Z
constexpr const char* BEFORE_INSTALL = "Mon, 01 Jun 2026 12:00:00 GMT";
constexpr const char* AFTER_INSTALL = "Wed, 01 Jul 2026 12:00:00 GMT";

/// The update host: the installer's headers, the manifest and its signature, as set by the test.
struct UpdateHost {
    MinisignTestKey key;
    int installerStatus = 200;
    fakes::Headers installerHeaders;
    // While this or the signature is unset, the responder answers 404 for its path, so a plain
    // host has an installer and no manifest.
    std::optional<std::string> manifest;
    std::optional<std::string> signature;
    /// Last, so its thread stops before what its responder reads is gone.
    fakes::FakeProvider server;

    UpdateHost()
    {
        // The responder captures `this`, so the host must stay where it was built. It reads the
        // fields at request time, which lets a test change them between checks; change them only
        // while no check is running, because the server answers on its own thread.
        server.setResponder([this](const fakes::RecordedRequest& request) {
            if (request.path == INSTALLER_PATH) {
                // No body framing header: the test's headers alone describe the installer.
                ScriptedResponse head = ScriptedResponse::text(installerStatus, "", installerHeaders);
                head.framing = fakes::Framing::CloseDelimited;
                // Assigned again so that any header text() may have added is gone; the case that
                // expects noMetadata relies on nothing but the test's own headers being set here.
                head.headers = installerHeaders;
                return head;
            }
            if (request.path == MANIFEST_PATH && manifest)
                return ScriptedResponse::text(200, *manifest);
            if (request.path == std::string(MANIFEST_PATH) + std::string(SIGNATURE_SUFFIX) && signature)
                return ScriptedResponse::text(200, *signature);
            return ScriptedResponse::text(404, "not here");
        });
    }

    /// A manifest naming `version`, signed with `signer` (the host's own key unless another is given).
    void publish(const std::string& version, const MinisignTestKey* signer = nullptr)
    {
        // The version is pasted in without escaping, so it must not contain quotes or backslashes.
        // The `signature` field in this JSON is filler; the signature served to the checker is the
        // detached one made below.
        manifest = R"({"version":")" + version + R"(","url":"https://host/pkg","signature":"x"})";
        // Signs the exact text the responder serves, so the manifest must not be altered after
        // this. The signer is used only during the call and is not kept.
        signature = (signer ? *signer : key).sign(*manifest);
    }

    // Stands for the number of checks that reached the host, because a check asks for the
    // installer's headers with one HEAD request. Requests with another method are left out.
    std::size_t headRequests() const
    {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            count += request.method == "HEAD";
        return count;
    }
};

class UpdateCheckerTest : public ::testing::Test {
protected:
    // Declared before `http`, which is built on its executor and therefore has to be destroyed
    // first.
    boost::asio::io_context context;
    net::HttpClient http{context.get_executor()};
    MemoryKeyValueStore kv;
    UpdateHost host;
    // Ten days after the install, which is 2026-06-25T12:00:00Z, the date the first-start test
    // expects to see written.
    int64_t now = INSTALLED + 10 * DAY_MS;
    int changes = 0;

    // Stored before a checker is made, because a checker that finds no install date records the
    // current time instead, ten days later than the date these cases are built around.
    void SetUp() override { kv.set(std::string(INSTALL_DATE_KEY), "2026-06-15T12:00:00.000Z"); }

    UpdateChecker makeChecker()
    {
        // Both callbacks work on the fixture's own members, so a test advances the clock of a live
        // checker by changing `now`. The checker must not outlive the fixture.
        return UpdateChecker(kv, http, UpdateFeed{host.server.baseUrl(), host.key.public_base64()}, "0.1.15",
                             [this] { return now; }, [this] { ++changes; });
    }

    void run(boost::asio::awaitable<void> work)
    {
        std::exception_ptr failure;
        // The handler keeps an exception that leaves the coroutine, so it can be thrown again
        // below, inside the test that caused it, once the context has finished.
        boost::asio::co_spawn(context, std::move(work), [&](std::exception_ptr e) { failure = e; });
        // After run() has used up its work the context counts as stopped, and another run() would
        // return at once. Without the restart, the second check in a test would never execute.
        context.restart();
        context.run();
        if (failure)
            std::rethrow_exception(failure);
    }
};

TEST_F(UpdateCheckerTest, DecidesByDateVersionAndSignature)
{
    MinisignTestKey stranger;
    struct Case {
        const char* name;
        const char* lastModified;
        std::optional<std::string> version;
        bool signedByStranger;
        std::string status;
        bool rejected;
    };
    // Either sign is enough for an offer: an installer dated after the install, or a verified
    // manifest with a newer version. In the third case the installer is from 1 June, before the
    // install of 15 June, yet 0.1.16 is above 0.1.15, so an update is available. A manifest signed
    // by the stranger cancels both signs and sets manifestRejected.
    const Case cases[] = {
        {"installer newer than the install", AFTER_INSTALL, std::nullopt, false, "update_available", false},
        {"installer older, nothing else", BEFORE_INSTALL, std::nullopt, false, "up_to_date", false},
        {"signed newer version", BEFORE_INSTALL, "0.1.16", false, "update_available", false},
        {"signed same version", BEFORE_INSTALL, "0.1.15", false, "up_to_date", false},
        {"signed v0.2", BEFORE_INSTALL, "v0.2", false, "update_available", false},
        {"signed version with a word", BEFORE_INSTALL, "0.1.x", false, "up_to_date", false},
        {"newer version, foreign signature", BEFORE_INSTALL, "0.1.16", true, "up_to_date", true},
        // The host of a manifest that did not verify offers nothing, not even by its installer's date.
        {"newer installer, foreign signature", AFTER_INSTALL, "0.1.16", true, "up_to_date", true},
        {"newer installer, older version under a foreign signature", AFTER_INSTALL, "0.1.0", true, "up_to_date", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.installerHeaders = {{"Last-Modified", c.lastModified}};
        // Cleared so that a case without a version does not meet the manifest published by the
        // case before it.
        host.manifest.reset();
        host.signature.reset();
        if (c.version)
            host.publish(*c.version, c.signedByStranger ? &stranger : nullptr);
        // A new checker per case keeps one case's state out of the next; the store is still the
        // same one throughout the loop.
        auto checker = makeChecker();
        run(checker.checkForUpdates());
        const auto& state = checker.state();
        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(state.lastCheckedAt, now);
        EXPECT_EQ(state.manifestRejected.has_value(), c.rejected);
        if (c.status == "update_available") {
            // An ASSERT, because the lines below dereference the optional. A failure here ends the
            // whole test, including the cases still to come.
            ASSERT_TRUE(state.latest);
            EXPECT_EQ(state.latest->lastModified, c.lastModified);
            EXPECT_EQ(state.latest->installerUrl, host.server.baseUrl() + std::string(INSTALLER_PATH));
            // Compares two optionals, so an offer that rests on the installer's date alone must
            // carry no manifest version.
            EXPECT_EQ(state.latest->manifestVersion, c.version);
        } else {
            EXPECT_FALSE(state.latest);
        }
    }
}

TEST_F(UpdateCheckerTest, AnEtagCountsOnlyAgainstAWatermark)
{
    // An ETag can show that a file differs but not which one is newer. With no watermark stored
    // there is nothing to compare it with, so the check reports no update, though the ETag does
    // count as metadata.
    host.installerHeaders = {{"ETag", "\"one\""}};
    auto checker = makeChecker();
    run(checker.checkForUpdates());
    EXPECT_EQ(checker.state().status, "up_to_date");
    EXPECT_FALSE(checker.state().noMetadata);

    // The quotes are part of the ETag's value, so they are escaped inside the JSON to match the
    // header exactly.
    kv.set(std::string(LAST_SEEN_KEY), R"({"lastModified":"2026-06-15T12:00:00.000Z","etag":"\"one\"","contentLength":null,"seenAt":"x"})");
    run(checker.checkForUpdates());
    EXPECT_EQ(checker.state().status, "up_to_date");
    // A value that differs from the watermark's is taken as a new build, even though no date is
    // sent.
    host.installerHeaders = {{"ETag", "\"two\""}};
    run(checker.checkForUpdates());
    EXPECT_EQ(checker.state().status, "update_available");

    host.installerHeaders = {};
    run(checker.checkForUpdates());
    EXPECT_TRUE(checker.state().noMetadata);
}

TEST_F(UpdateCheckerTest, FailuresOfTheInstallerRequestAreErrors)
{
    const std::string name = host.server.baseUrl().substr(std::string("http://").size());
    struct Case {
        int status;
        std::string error;
    };
    // A 404 has a message of its own, while 503 shows the form that quotes the status code.
    for (const auto& c : {Case{404, "Installer not found on " + name + "."}, Case{503, name + " returned 503"}}) {
        host.installerStatus = c.status;
        auto checker = makeChecker();
        run(checker.checkForUpdates());
        EXPECT_EQ(checker.state().status, "error");
        EXPECT_EQ(checker.state().error, c.error);
        EXPECT_FALSE(checker.state().unreachable) << "the host answered";
    }
}

TEST_F(UpdateCheckerTest, AHostThatDoesNotAnswerIsUnreachable)
{
    std::string closedPort;
    {
        // Started only to obtain a port, then destroyed at the end of the scope, so nothing
        // listens at the saved address and the connection fails.
        fakes::FakeProvider gone;
        closedPort = gone.baseUrl();
    }
    UpdateChecker checker(kv, http, UpdateFeed{closedPort, host.key.public_base64()}, "0.1.15", [this] { return now; },
                          [this] { ++changes; });
    run(checker.checkForUpdates());
    EXPECT_EQ(checker.state().status, "error");
    EXPECT_TRUE(checker.state().unreachable);
    EXPECT_FALSE(checker.state().error.value_or("").empty());
    EXPECT_EQ(toJson(checker.state()).value("unreachable", false), true);

    // A host that answers, even with an error, is not unreachable.
    UpdateChecker reached = makeChecker();
    // Set after the checker is made but before it runs, which is early enough because the host
    // reads the status on each request.
    host.installerStatus = 503;
    run(reached.checkForUpdates());
    EXPECT_FALSE(reached.state().unreachable);
    // The JSON carries this key only when it is true, so a reader must treat its absence as false.
    EXPECT_FALSE(toJson(reached.state()).contains("unreachable"));
}

TEST_F(UpdateCheckerTest, BootCheckRunsAtMostDaily)
{
    host.installerHeaders = {{"Last-Modified", BEFORE_INSTALL}};
    auto checker = makeChecker();
    run(checker.maybeBootCheck());
    EXPECT_EQ(host.headRequests(), 1u);
    EXPECT_EQ(kv.get(std::string(LAST_AUTOCHECK_KEY)), std::to_string(now));
    // One millisecond short of a full day since the stored time, so the boot check returns without
    // a request and the count stays at 1.
    now += DAY_MS - 1;
    run(checker.maybeBootCheck());
    EXPECT_EQ(host.headRequests(), 1u);
    // An explicit check ignores the daily limit and does not move the stored boot time.
    run(checker.checkForUpdates());
    EXPECT_EQ(host.headRequests(), 2u);
    // Exactly DAY_MS after the first boot check, so the next one runs, although the explicit check
    // took place only a millisecond earlier.
    now += 1;
    run(checker.maybeBootCheck());
    EXPECT_EQ(host.headRequests(), 3u);
}

TEST_F(UpdateCheckerTest, LaterHidesForADayAndDenyHidesThatBuild)
{
    host.installerHeaders = {{"Last-Modified", AFTER_INSTALL}};
    auto checker = makeChecker();
    run(checker.checkForUpdates());
    EXPECT_TRUE(checker.shouldOfferUpdate());

    checker.defer();
    // A new check leaves the deferral in force: the status still tells of the update, and only the
    // offer is held back.
    run(checker.checkForUpdates());
    EXPECT_EQ(checker.state().status, "update_available");
    EXPECT_FALSE(checker.shouldOfferUpdate());
    // The offer returns with no further check, because shouldOfferUpdate reads the clock when it
    // is called.
    now += DAY_MS;
    EXPECT_TRUE(checker.shouldOfferUpdate());

    checker.deny();
    EXPECT_EQ(checker.state().status, "up_to_date");
    // A watermark of the declined build now exists, so the same date is not newer again.
    run(checker.checkForUpdates());
    EXPECT_EQ(checker.state().status, "up_to_date");
    // With the watermark gone, the date is compared with the install date again and counts as
    // newer. The offer stays hidden because the refusal is remembered separately.
    kv.remove(std::string(LAST_SEEN_KEY));
    run(checker.checkForUpdates());
    EXPECT_EQ(checker.state().status, "update_available");
    EXPECT_FALSE(checker.shouldOfferUpdate());

    // A later date marks a different build, which the earlier refusal does not cover.
    host.installerHeaders = {{"Last-Modified", "Sat, 01 Aug 2026 12:00:00 GMT"}};
    run(checker.checkForUpdates());
    EXPECT_TRUE(checker.shouldOfferUpdate());
}

TEST_F(UpdateCheckerTest, InstallingSaysItIsUnavailable)
{
    host.installerHeaders = {{"Last-Modified", AFTER_INSTALL}};
    auto checker = makeChecker();
    run(checker.checkForUpdates());
    // Taken after the check, so the comparison at the end counts only the notifications that the
    // install attempt causes.
    int before = changes;
    checker.downloadAndInstall();
    EXPECT_EQ(checker.state().status, "error");
    EXPECT_EQ(checker.state().error, "Update failed and was not installed: installing updates is not available on this platform");
    EXPECT_GT(changes, before);
}

TEST_F(UpdateCheckerTest, TheInstallDateIsWrittenOnFirstStart)
{
    kv.remove(std::string(INSTALL_DATE_KEY));
    auto checker = makeChecker();
    // No check has run yet: making the checker is enough to write the date, both to its state and
    // to the store.
    EXPECT_EQ(checker.state().installedAt, "2026-06-25T12:00:00.000Z");
    EXPECT_EQ(kv.get(std::string(INSTALL_DATE_KEY)), "2026-06-25T12:00:00.000Z");
    EXPECT_EQ(checker.state().status, "idle");
}

TEST_F(UpdateCheckerTest, WithoutAFeedNothingIsAskedAndTheStateSaysSo)
{
    UpdateChecker checker(kv, http, UpdateFeed{"", host.key.public_base64()}, "0.1.15", [this] { return now; },
                          [this] { ++changes; });
    EXPECT_FALSE(checker.hasFeed());
    // Neither kind of check sends a request or counts as a failure, so the status stays idle and
    // no error is set.
    run(checker.maybeBootCheck());
    run(checker.checkForUpdates());
    EXPECT_TRUE(host.server.requests().empty());
    EXPECT_EQ(checker.state().status, "idle");
    EXPECT_FALSE(checker.state().error);
    EXPECT_FALSE(checker.state().unreachable);

    // A feed named by the setting is asked, and the state no longer says there is none.
    kv.set(std::string(UPDATE_FEED_KEY), Json{{"baseUrl", host.server.baseUrl()}}.dump());
    host.installerHeaders = {{"Last-Modified", BEFORE_INSTALL}};
    // The checker made earlier picks the address up from the store, so the setting takes effect
    // without building a new one.
    run(checker.checkForUpdates());
    EXPECT_EQ(checker.state().status, "up_to_date");
    EXPECT_TRUE(checker.hasFeed());
    EXPECT_EQ(host.headRequests(), 1u);
}

TEST_F(UpdateCheckerTest, TheInstallerNamedIsThisPlatformsBuild)
{
    host.installerHeaders = {{"Last-Modified", AFTER_INSTALL}};
    auto checker = makeChecker();
    run(checker.checkForUpdates());
    ASSERT_TRUE(checker.state().latest);
    const std::string& url = checker.state().latest->installerUrl;
    // These expectations tie the test to Linux; a build for another platform needs its own.
    EXPECT_EQ(url.find(".exe"), std::string::npos) << url;
    EXPECT_NE(url.find("linux"), std::string::npos) << url;
}

TEST(MinisignKeyTest, TheKeyIsTakenAsAFileItsBase64OrTheBareKeyLine)
{
    MinisignTestKey key;
    const std::string manifest = R"({"version":"0.1.16"})";
    const std::string signature = key.sign(manifest);
    // The last form adds a space and a line break around the bare line, as a pasted key may have,
    // and they must be ignored.
    for (const std::string& form : {key.public_file(), key.public_base64(), key.public_line(), " " + key.public_line() + "\n"}) {
        SCOPED_TRACE(form);
        auto parsed = parse_minisign_public_key(form);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_TRUE(verify_minisign(*parsed, signature, manifest));
    }
    // Four characters are one whole base64 group, so the shortened line can still be decoded but
    // is three bytes short of a key. The bad forms all give the same message.
    for (const std::string& bad : {std::string("dW50cnVzdGVk"), key.public_line().substr(4), std::string("")}) {
        auto parsed = parse_minisign_public_key(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().message, "malformed update key");
    }
}

TEST(UpdateFeedTest, TheSettingOverridesTheBuildOnlyWithSafeAddresses)
{
    const UpdateFeed builtIn{"https://updates.example.com", "BUILTIN"};
    struct Case {
        const char* stored;
        std::string base;
        std::string key;
    };
    const Case cases[] = {
        {nullptr, "https://updates.example.com", "BUILTIN"},
        {R"({"baseUrl":"https://mirror.example.org/"})", "https://mirror.example.org", "BUILTIN"},
        {R"({"baseUrl":"http://127.0.0.1:8123","pubkey":"OTHER"})", "http://127.0.0.1:8123", "OTHER"},
        {R"({"baseUrl":"http://evil.example.net"})", "https://updates.example.com", "BUILTIN"},
        {R"({"baseUrl":"http://127.0.0.1@evil.example.net"})", "https://updates.example.com", "BUILTIN"},
        {"not json", "https://updates.example.com", "BUILTIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        MemoryKeyValueStore kv;
        if (c.stored)
            kv.set(std::string(UPDATE_FEED_KEY), c.stored);
        UpdateFeed feed = feedFromSettings(kv, builtIn);
        EXPECT_EQ(feed.baseUrl, c.base);
        EXPECT_EQ(feed.pubkey, c.key);
    }
    EXPECT_EQ(builtIn.hostName(), "updates.example.com");
}

} // namespace
} // namespace zornes::updates
