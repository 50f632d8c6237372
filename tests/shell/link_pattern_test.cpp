/*
 * Checks the rules that decide where an address may go: LinkPattern accepts or rejects its text,
 * LinkOpener launches the accepted ones, and decide_navigation chooses between loading, opening
 * externally and refusing. The pattern comes from the app's own configuration, so a change to that
 * setting is tested here too. decide_navigation gets the same pattern, but also weighs the kind of
 * navigation and whether a user gesture caused it. is_app_document_uri is tested apart, on scheme
 * and host.
 */
#include "app_config/app_configuration.hpp"
#include "shell/link_opener.hpp"
#include "shell/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zornes::shell {
namespace {

LinkPattern configured_pattern()
{
    // front() needs at least one shell scope in the configuration, and just the first one is
    // tested.
    return LinkPattern(app_config::make_app_configuration().permissions.shellScopes.front());
}

TEST(LinkPatternTest, AcceptsOnlyWebMailAndTelephoneAddresses)
{
    LinkPattern links = configured_pattern();
    // The match is anchored at the start, which is why the leading blank fails, but the end of the
    // address is left open. Letter case counts: HTTPS in capitals is rejected.
    const std::pair<std::string_view, bool> cases[] = {
        {"https://example.com/a?b=c", true},
        {"http://localhost:8080/", true},
        {"mailto:someone@example.com", true},
        {"tel:+15551234", false}, // "+" is no word character
        {"tel:5551234", true},
        {"https://a", false},      // a word character and at least one more
        {"https://ab", true},
        {"https://", false},
        {"https:// x.com", false},
        {"https://-x.com", false},
        {"HTTPS://EXAMPLE.COM", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"zornes://app/index.html", false},
        {"ftp://example.com", false},
        {" https://example.com", false},
        {"https://x.com\n; rm -rf ~", true}, // accepted text, never reaches a shell
    };
    for (const auto& [address, accepted] : cases)
        EXPECT_EQ(links.matches(address), accepted) << address;
}

TEST(LinkPatternTest, OpenerLaunchesOnlyAcceptedAddresses)
{
    LinkPattern links = configured_pattern();
    std::vector<std::string> launched;
    // Records the address instead of launching it and reports back at once with no error text,
    // which the opener turns into a successful answer.
    LinkOpener opener(links, [&](const std::string& uri, std::function<void(std::optional<std::string>)> done) {
        launched.push_back(uri);
        done(std::nullopt);
    });
    auto open = [&](nlohmann::json args) {
        std::optional<Result<nlohmann::json>> answer;
        Reply reply = [&](Result<nlohmann::json> result) { answer = std::move(result); };
        EXPECT_TRUE(opener.call("open", args, reply));
        return *answer;
    };
    EXPECT_TRUE(open({{"url", "https://example.com/x"}}));
    EXPECT_FALSE(open({{"url", "file:///etc/passwd"}}));
    // The address is read from url; the same text under path is refused.
    EXPECT_FALSE(open({{"path", "https://example.com/x"}}));
    // One entry after three calls shows that the refused ones did not get as far as the launcher.
    EXPECT_EQ(launched, std::vector<std::string>{"https://example.com/x"});
}

TEST(NavigationPolicyTest, OwnDocumentsAndSandboxedPreviewsLoadOthersGoOutOnAClickOrNowhere)
{
    LinkPattern links = configured_pattern();
    using D = NavigationDecision;
    using K = NavigationKind;
    struct Case {
        std::string_view uri;
        K kind;
        bool gesture;
        D decision;
    };
    // An outside web address is opened externally with a gesture and refused without one. The
    // app's own page loads in place but is refused as a new window, and no new window row ends in
    // Load. Capitals in the scheme change nothing here, unlike in the link pattern.
    const Case cases[] = {
        {"zornes://app/index.html", K::Navigation, false, D::Load},
        {"ZORNES://app/index.html", K::Navigation, false, D::Load},
        {"about:srcdoc", K::Navigation, false, D::Load},
        {"about:blank", K::Navigation, false, D::Load},
        {"https://example.com/", K::Navigation, true, D::OpenExternally},
        {"https://example.com/", K::Navigation, false, D::Refuse},
        {"https://example.com/", K::NewWindow, true, D::OpenExternally},
        {"zornes://app/index.html", K::NewWindow, true, D::Refuse},
        {"javascript:alert(1)", K::NewWindow, true, D::Refuse},
        {"file:///etc/passwd", K::Navigation, true, D::Refuse},
        {"blob:https://evil.example/1", K::Navigation, false, D::Refuse},
        // Same-origin documents a frame could run without a sandbox.
        {"blob:zornes://app/4f1c2a9e-7d3b-4c55-9a0e-1b2c3d4e5f60", K::Navigation, false, D::Refuse},
        {"BLOB:zornes://app/1", K::Navigation, true, D::Refuse},
        {"data:text/html,<script>parent.x</script>", K::Navigation, false, D::Refuse},
        {"DATA:text/html;base64,PHA+", K::Navigation, true, D::Refuse},
        // A produced file, which a model may have written as a page, is never a document of the window.
        {"zornes://files/0123456789abcdef0123456789abcdef", K::Navigation, true, D::Refuse},
        {"ZORNES://FILES/0123456789abcdef0123456789abcdef", K::Navigation, false, D::Refuse},
        // A preview frame's own document.
        {"zornes://preview/0123456789abcdef0123456789abcdef", K::Navigation, false, D::Load},
        {"zornes://preview/0123456789abcdef0123456789abcdef", K::NewWindow, true, D::Refuse},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_navigation(c.uri, c.kind, c.gesture, links), c.decision) << c.uri;
}

TEST(NavigationPolicyTest, OnlyTheAppsOwnPagesAreAppDocuments)
{
    EXPECT_TRUE(is_app_document_uri("zornes://app/index.html"));
    EXPECT_TRUE(is_app_document_uri("ZORNES://APP/splash.html"));
    // The host application begins with the letters app, so the host has to be compared whole; the
    // address without slashes has no host at all.
    for (std::string_view other : {"zornes://preview/0123456789abcdef0123456789abcdef",
                                   "zornes://files/0123456789abcdef0123456789abcdef", "zornes://application/x",
                                   "zornes:app/index.html", "about:srcdoc", "https://app/index.html"})
        EXPECT_FALSE(is_app_document_uri(other)) << other;
}

} // namespace
} // namespace zornes::shell
