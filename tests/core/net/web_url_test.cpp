#include "core/net/web_url.hpp"

#include "core/net/http_client.hpp"
#include "fakes/fake_provider.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zornes::net {
namespace {

namespace asio = boost::asio;

TEST(WebUrl, AnAuthorityThatRunsOnPastItsHostIsNoUrl)
{
    struct Case {
        const char* url;
        /// The host read; nothing when the URL is refused.
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"http://127.0.0.1.attacker.example/", std::nullopt},
        {"http://127.0.0.1.attacker.example", std::nullopt},
        {"http://127.0.0.1:8080.attacker.example/v1", std::nullopt},
        {"http://127.0.0.1%2eattacker.example/", std::nullopt},
        {"http://1.2.3.4.5/", std::nullopt},
        {"http://[::1].attacker.example/", std::nullopt},
        {"http://[::1]attacker/", std::nullopt},
        {"https://10.0.0.1:443x/", std::nullopt},
        {"http://127.0.0.1\\.attacker.example/", std::nullopt},
        {"not a url", std::nullopt},
        // What an ordinary address reads as.
        {"http://127.0.0.1/", "127.0.0.1"},
        {"http://127.0.0.1", "127.0.0.1"},
        {"http://127.0.0.1:8088/v1", "127.0.0.1"},
        {"http://127.0.0.1?q=1", "127.0.0.1"},
        {"http://127.0.0.1#top", "127.0.0.1"},
        {"http://127.0.0.1@attacker.example/", "attacker.example"},
        {"http://[::1]:8088/v1", "::1"},
        {"https://www.example.org/a.b/c", "www.example.org"},
        {"mailto:someone@example.org", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = parseAbsoluteUrl(c.url);
        ASSERT_EQ(parsed.has_value(), c.host.has_value());
        if (parsed)
            EXPECT_EQ(parsed->host_address(), *c.host);
    }
}

TEST(WebUrl, TheHttpClientNeverDialsTheAddressAHostNameStartsWith)
{
    fakes::FakeProvider fake;
    fake.enqueue("/.attacker.example/", fakes::ScriptedResponse::text(200, "reached"));
    const std::string url = "http://127.0.0.1:" + std::to_string(fake.port()) + ".attacker.example/";
    try {
        fakes::runAsync([&](auto executor) -> asio::awaitable<void> {
            HttpClient client(executor);
            co_await client.fetch(HttpRequest{.url = url});
        });
        ADD_FAILURE() << "fetched";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.failure(), NetworkFailure::InvalidUrl) << e.what();
    }
    EXPECT_TRUE(fake.requests().empty());
}

} // namespace
} // namespace zornes::net
