/*
 * Checks which version strings count as newer than the current one, and which update manifests are
 * accepted. Each test runs a table of inputs through one function, and the manifest test also
 * compares the exact error text, so rewording a message breaks it.
 */
#include "shell/update_manifest.hpp"

#include <gtest/gtest.h>

namespace zornes::shell {
namespace {

TEST(UpdateManifestTest, VersionComparison)
{
    struct Case {
        std::string_view candidate, current;
        bool newer;
    };
    const Case cases[] = {
        {"0.1.16", "0.1.15", true}, {"0.1.15", "0.1.15", false}, {"v0.2", "0.1.15", true},
        {"V1", "0.9.9", true},      {"0.1.x", "0.1.15", false},  {"0.1.14", "0.1.15", false},
        {"0.1.15.1", "0.1.15", true}, {"0.1.15.0", "0.1.15", false}, {"", "0.1.15", false},
        {"0.1.16", "unknown", false}, {"0..1", "0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(UpdateManifestTest, RequiresVersionHttpsPackageAndSignature)
{
    auto good = parse_update_manifest(R"({"version":"0.1.16","url":"https://h.example/p.AppImage","signature":"c2ln"})");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->version, "0.1.16");
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"[]", "the update manifest is not a JSON object"},
        {R"({"url":"https://h.example/p","signature":"s"})", "the update manifest has no version"},
        {R"({"version":"1","url":"http://h.example/p","signature":"s"})", "the update manifest has no HTTPS package address"},
        {R"({"version":"1","url":"file:///tmp/p","signature":"s"})", "the update manifest has no HTTPS package address"},
        {R"({"version":"1","url":"https://h.example/p"})", "the update manifest has no signature"},
    };
    for (const auto& [text, error] : refused) {
        auto manifest = parse_update_manifest(text);
        // Stops here if a manifest was accepted, since error() may only be read from a failed
        // result.
        ASSERT_FALSE(manifest) << text;
        EXPECT_EQ(manifest.error().message, error);
    }
}

} // namespace
} // namespace zornes::shell
