// URL canonicalisation, host normalisation, blocked targets, robots rules and
// the address guard, each as one table.
#include "core/tools/web/address_guard.hpp"
#include "core/tools/web/robots_rules.hpp"
#include "core/tools/web/url_hygiene.hpp"

#include <gtest/gtest.h>

namespace zornes::tools::web {
namespace {

// Runs tables of inputs and expected answers straight through the URL, robots and address helpers,
// with no server or coroutine involved. Each row stands alone, so new behaviour is pinned by
// adding a row, and the input is streamed into the failure message to tell which one broke. The
// URL tests settle what counts as the same page and which targets are refused by their URL alone;
// the address test settles which IP addresses a guard lets through.
struct UrlCase {
    const char* input;
    const char* canonical;
    const char* host;
};

TEST(UrlHygiene, CanonicalFormsAndHostsFollowOneTable)
{
    // Tracking parameters go whatever their case (PK_campaign, Ref), and the rest are sorted by
    // name and then value, so b=2&a=2&a=1 becomes a=1&a=2&b=2. User info, port, fragment, trailing
    // slashes and AMP markers go too, but http is not raised to https. Input that is no URL comes
    // back unchanged, with an empty host.
    const UrlCase cases[] = {
        {"https://WWW.Example.COM/a/amp/?utm_source=x&b=2&a=1#frag", "https://example.com/a?a=1&b=2", "example.com"},
        {"https://www.example.com/a/amp/?utm_source=x&b=2&a=1#frag", "https://example.com/a?a=1&b=2", "example.com"},
        {"http://m.example.org/news/story.amp", "http://example.org/news/story", "example.org"},
        {"https://www.m.example.org/x/", "https://example.org/x", "example.org"},
        {"https://amp.example.org/x/AMP", "https://example.org/x", "example.org"},
        {"https://mobile.example.org/", "https://example.org/", "example.org"},
        {"https://example.net", "https://example.net/", "example.net"},
        {"https://user:pw@example.net:8443/p?fbclid=1&gclid=2&PK_campaign=3&Ref=4&keep=yes", "https://example.net/p?keep=yes",
         "example.net"},
        {"https://example.net/p?q=a+b&z=%7E&name=caf%C3%A9", "https://example.net/p?name=caf%C3%A9&q=a%20b&z=~",
         "example.net"},
        {"https://example.net/p?b=2&a=2&a=1", "https://example.net/p?a=1&a=2&b=2", "example.net"},
        {"https://example.net/a/b/../c///", "https://example.net/a/c", "example.net"},
        {"not a url", "not a url", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicalizeUrl(c.input), c.canonical) << c.input;
        EXPECT_EQ(hostOf(c.input), c.host) << c.input;
    }
    EXPECT_EQ(normalizedHost("WWW.AMP.Site.io"), "site.io");
    EXPECT_EQ(normalizedHost("m.m.site.io"), "m.site.io");
}

TEST(UrlHygiene, BlockedTargetsFollowOneTable)
{
    // The path rule needs a whole segment, so /search is blocked and /searchable is not; the query
    // rule needs the exact name q, so faq=1 passes. Schemes other than http and https, and text
    // with no scheme, are blocked as well.
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/article", false},
        {"https://example.com/research/searching-well", false},
        {"https://example.com/search?x=1", true},
        {"https://example.com/search", true},
        {"https://example.com/searchable", false},
        {"https://example.com/results/", true},
        {"https://example.com/page?q=shoes", true},
        {"https://example.com/page?x=1&q=shoes", true},
        {"https://example.com/page?faq=1", false},
        {"https://www.google.com/anything", true},
        {"https://bit.ly/abc", true},
        {"ftp://example.com/file", true},
        {"file:///etc/passwd", true},
        {"javascript:alert(1)", true},
        {"no scheme at all", true},
    };
    for (const auto& [url, blocked] : cases)
        EXPECT_EQ(isBlockedTarget(url), blocked) << url;
}

TEST(UrlHygiene, DeduplicationKeepsTheFirstOfEachCanonicalForm)
{
    std::vector<std::string> urls{"https://www.a.com/x?utm_source=1", "https://a.com/x", "https://a.com/y",
                                  "https://a.com/x/#top"};
    auto kept = dedupeByCanonical(urls, [](const std::string& u) { return u; });
    EXPECT_EQ(kept, (std::vector<std::string>{"https://www.a.com/x?utm_source=1", "https://a.com/y"}));
}

TEST(RobotsRules, GroupsAddressedToUsOrEveryoneBind)
{
    struct Case {
        const char* robots;
        const char* path;
        bool allowed;
    };
    // Disallow matches by path prefix, and an empty one forbids nothing. Comments after #,
    // carriage returns and lines without a colon are ignored. An Allow line does not lift a
    // Disallow that also matches, so /private/open stays closed.
    const Case cases[] = {
        {"User-agent: *\nDisallow: /private", "/private/x", false},
        {"User-agent: *\nDisallow: /private", "/public", true},
        {"User-agent: OtherBot\nDisallow: /private", "/private/x", true},
        {"User-agent: *\nDisallow:", "/anything", true},
        {"User-agent: *\r\nDisallow: /a # comment\r\n", "/a/b", false},
        {"User-agent: KestrivelZornesTaveo\nDisallow: /only-us", "/only-us/1", false},
        // A run of agent lines is one group: everyone's rules hold although another crawler is named too.
        {"User-agent: *\nUser-agent: OtherBot\nDisallow: /shared", "/shared", false},
        // A new group after a rule line is another crawler's only.
        {"User-agent: *\nDisallow: /a\n\nUser-agent: OtherBot\nDisallow: /b", "/b", true},
        {"User-agent: *\nAllow: /private/open\nDisallow: /private", "/private/open", false},
        {"garbage without fields\nDisallow /x", "/x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(robotsAllows(parseRobots(c.robots), c.path), c.allowed) << c.robots << " @ " << c.path;
    // With no rules to go by, the path is allowed.
    EXPECT_TRUE(robotsAllows(std::nullopt, "/private"));
}

TEST(AddressGuard, OnlyPublicAddressesPassTheProductGuard)
{
    using boost::asio::ip::make_address;
    const std::pair<const char*, AddressClass> cases[] = {
        {"93.184.216.34", AddressClass::Public},
        {"8.8.8.8", AddressClass::Public},
        {"127.0.0.1", AddressClass::Loopback},
        {"127.8.9.10", AddressClass::Loopback},
        {"10.1.2.3", AddressClass::Private},
        {"172.16.0.1", AddressClass::Private},
        {"172.20.1.1", AddressClass::Private},
        {"172.31.255.255", AddressClass::Private},
        {"172.32.0.1", AddressClass::Public},
        {"192.168.1.1", AddressClass::Private},
        {"169.254.169.254", AddressClass::LinkLocal},
        {"100.64.0.1", AddressClass::SharedCarrier},
        {"0.0.0.0", AddressClass::Unspecified},
        {"224.0.0.1", AddressClass::Multicast},
        {"255.255.255.255", AddressClass::Reserved},
        {"::1", AddressClass::Loopback},
        {"::", AddressClass::Unspecified},
        {"::ffff:127.0.0.1", AddressClass::Loopback},
        {"::ffff:10.0.0.1", AddressClass::Private},
        {"fd00::1", AddressClass::Private},
        {"fe80::1", AddressClass::LinkLocal},
        {"ff02::1", AddressClass::Multicast},
        {"2606:4700::1111", AddressClass::Public},
    };
    const AddressGuard product = publicAddressesOnly();
    // Loopback is let in here because the fake servers of the tests listen there; private and
    // link-local addresses stay refused under both guards.
    const AddressGuard tests = publicAndLoopback();
    for (const auto& [text, kind] : cases) {
        // make_address throws on malformed text, so a mistyped row fails the test instead of being
        // classified.
        const auto address = make_address(text);
        EXPECT_EQ(classifyAddress(address), kind) << text;
        EXPECT_EQ(product(address), kind == AddressClass::Public) << text;
        EXPECT_EQ(tests(address), kind == AddressClass::Public || kind == AddressClass::Loopback) << text;
    }
}

} // namespace
} // namespace zornes::tools::web
