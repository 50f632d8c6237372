// The web_search and web_fetch tools: argument handling, limits and refusals.
#include "core/tools/web/web_retrieval_service.hpp"
#include "core/tools/web/web_tools.hpp"
#include "fakes/fake_web.hpp"
#include "fakes/misbehaving_replies.hpp"
#include "fakes/run_async.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

namespace zornes::tools {
namespace {

namespace asio = boost::asio;

/// Forty links of distinct hosts, as a search engine with many results gives them.
class ManyResults : public web::SerpProvider {
public:
    std::string id() const override { return "many"; }
    // Ignores maxLinks and gives forty links, so the limits tested below must be applied by the
    // code that calls it. Each link has its own host, so none can be dropped as a duplicate of
    // another.
    asio::awaitable<std::vector<research::SerpLink>> collectLinks(std::string query, int maxLinks, CancelSignal) override
    {
        asked = maxLinks;
        std::vector<research::SerpLink> links;
        for (int i = 0; i < 40; ++i)
            links.push_back({"https://site" + std::to_string(i) + ".org/" + query, "Result " + std::to_string(i), ""});
        co_return links;
    }
    int asked = 0;
};

// Runs body against a fresh service inside one coroutine and blocks until it has body's Json. The
// service lives in that coroutine's frame, so body may use the reference until its awaitable
// finishes, but nothing may keep it afterwards.
template <class Body>
auto withService(const std::string& address, web::AddressGuard guard, Body body)
{
    return fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<Json> {
        web::PageFetcherConfig config;
        config.guard = guard;
        web::WebRetrievalService service(executor, config, [address] { return web::ResultsPageSettings{address, "127.0.0.1"}; });
        co_return co_await body(service);
    });
}

// For tests on the fake web: its own results page, with loopback let through because the pages are
// served there.
template <class Body>
auto withService(fakes::FakeWeb& web, Body body)
{
    return withService(web.searchAddress(), web::publicAndLoopback(), std::move(body));
}

TEST(WebTools, SearchResultCountsAreClamped)
{
    fakes::FakeWeb web;
    // Counts above 20 are cut to 20, while 0 and text that is no number fall back to the default
    // of 8 rather than to the nearest limit. The string "5" is read as 5.
    const std::pair<Json, size_t> cases[] = {
        {Json{{"query", "bread"}, {"maxResults", 50}}, 20},
        {Json{{"query", "bread"}, {"maxResults", 0}}, 8},
        {Json{{"query", "bread"}, {"maxResults", "many"}}, 8},
        {Json{{"query", "bread"}}, 8},
        {Json{{"query", "bread"}, {"maxResults", 3}}, 3},
        {Json{{"query", "bread"}, {"maxResults", "5"}}, 5},
    };
    for (const auto& [payload, count] : cases) {
        Json result = withService(web, [&](web::WebRetrievalService& service) -> asio::awaitable<Json> {
            service.setSerpProvider(std::make_unique<ManyResults>());
            co_return co_await runWebSearch(service, payload, 2026, nullptr);
        });
        ASSERT_TRUE(result["ok"].get<bool>()) << payload.dump();
        EXPECT_EQ(result["results"].size(), count) << payload.dump();
        const Json& first = result["results"][0];
        for (const char* key : {"url", "title", "snippet", "domain", "score", "authority"})
            EXPECT_TRUE(first.contains(key)) << key;
    }
    // A query of blanks counts as missing, and the error still carries an empty results array, so
    // a reader can go over the results without testing ok first.
    Json missing = withService(web, [](web::WebRetrievalService& service) { return runWebSearch(service, Json{{"query", "  "}}, 2026, nullptr); });
    EXPECT_EQ(missing, (Json{{"ok", false}, {"error", "missing query"}, {"results", Json::array()}}));
}

TEST(WebTools, SearchReadsTheResultsPageAndDropsBlockedLinks)
{
    fakes::FakeWeb web;
    Json result = withService(web, [](web::WebRetrievalService& service) {
        return runWebSearch(service, Json{{"query", "sourdough starter"}, {"maxResults", 20}}, 2026, nullptr);
    });
    ASSERT_TRUE(result["ok"].get<bool>());
    std::vector<std::string> urls;
    for (const auto& r : result["results"])
        urls.push_back(r["url"]);
    // Well under the 20 asked for, so the count comes from the page and its filtering, not from
    // the limit.
    EXPECT_EQ(urls.size(), 5u);
    for (const auto& url : urls)
        EXPECT_EQ(url.find("/search"), std::string::npos) << url;
    ASSERT_EQ(web.visitsOf("/html/").size(), 1u);
    // The space in the query is sent as %20, not as a plus sign.
    EXPECT_EQ(web.visitsOf("/html/")[0].target, "/html/?q=sourdough%20starter");
}

TEST(WebTools, ASearchWhoseResultsPageCannotBeReadIsAnError)
{
    fakes::FakeWeb web;
    // Plays the search engine, while web is only the place /moved/ redirects to; keeping them
    // apart lets the last check see whether the redirect was followed.
    fakes::FakeProvider engine;
    // The configured address itself may be private (the user chose it); where it redirects may not.
    engine.setDefault("/moved/", fakes::ScriptedResponse::text(302, "", {{"Location", web.searchAddress()}}));
    engine.setDefault("/down/", fakes::ScriptedResponse::text(503, "busy"));
    engine.setDefault("/html/", fakes::ScriptedResponse::text(200, "<html><body><div class=\"result\"><a class=\"result__a\" "
                                                                   "href=\"https://example.org/a\">A result</a></div></body></html>",
                                                              {{"Content-Type", "text/html"}}));
    auto search = [](const std::string& address) {
        return withService(address, web::publicAddressesOnly(), [](web::WebRetrievalService& service) {
            return runWebSearch(service, Json{{"query", "sourdough"}}, 2026, nullptr);
        });
    };
    // Same guard and same host as the first two failures below, so those come from the replies and
    // not from the engine being on loopback.
    Json found = search(engine.baseUrl() + "/html/");
    ASSERT_TRUE(found["ok"].get<bool>()) << found.dump();
    EXPECT_EQ(found["results"].size(), 1u);

    // Each row pairs an address with text its error must contain. Nothing is expected to listen on
    // port 1, so that row fails at the connection, without an HTTP status.
    const std::pair<std::string, std::string> failures[] = {
        {engine.baseUrl() + "/moved/", std::string(web::PRIVATE_ADDRESS_ERROR)},
        {engine.baseUrl() + "/down/", "http 503"},
        {"http://127.0.0.1:1/html/", "the results page could not be read"},
    };
    for (const auto& [address, error] : failures) {
        Json failed = search(address);
        EXPECT_FALSE(failed["ok"].get<bool>()) << address << ": " << failed.dump();
        EXPECT_NE(failed["error"].get<std::string>().find(error), std::string::npos) << failed.dump();
        EXPECT_EQ(failed["results"], Json::array());
    }
    // The redirect is refused before its target is contacted: the fake web saw no request.
    EXPECT_TRUE(web.visitsOf("/html/").empty());
}

TEST(WebTools, ACancelledSearchStopsWaitingForTheResultsPage)
{
    using namespace std::chrono_literals;
    fakes::FakeProvider engine;
    // The engine holds its answer longer than a search waits.
    engine.setDefault("/html/", fakes::withLateStatus(fakes::ScriptedResponse::text(200, "<html><body></body></html>",
                                                                                      {{"Content-Type", "text/html"}}),
                                                      60s));
    auto run = CancelSource::create();
    Json result = withService(engine.baseUrl() + "/html/", web::publicAndLoopback(), [&](web::WebRetrievalService& service) {
        // The run is cancelled once the engine has the request.
        asio::co_spawn(
            service.fetcher().executor(),
            [&]() -> asio::awaitable<void> {
                asio::steady_timer poll(co_await asio::this_coro::executor);
                // Waits at most 2,000 times 5 ms, about 10 seconds, well within the 60 the engine
                // holds its answer. If no request came by then, the run is cancelled all the same
                // and the request count below fails the test instead of leaving it hanging.
                for (int i = 0; i < 2'000 && engine.requestCount() == 0; ++i) {
                    poll.expires_after(5ms);
                    co_await poll.async_wait(asio::use_awaitable);
                }
                run->cancel("run cancelled");
            },
            asio::detached);
        // Spawning comes first because an awaitable starts only when awaited: withService awaits
        // this one after the lambda returns, and the search then runs next to the poller.
        return runWebSearch(service, Json{{"query", "sourdough"}}, 2026, run);
    });
    EXPECT_EQ(engine.requestCount(), 1u);
    EXPECT_FALSE(result["ok"].get<bool>());
    EXPECT_NE(result["error"].get<std::string>().find("run cancelled"), std::string::npos) << result.dump();
    EXPECT_EQ(result["results"], Json::array());
}

TEST(WebTools, FetchReturnsTheTextAndRefusesSearchPagesWithoutARequest)
{
    fakes::FakeWeb web;
    const std::string base = web.baseUrl();
    // Time-outs far outside the range are held to it, never cast past it.
    for (double timeout : {-1e300, 1e300}) {
        Json held = withService(web, [&](web::WebRetrievalService& service) {
            return runWebFetch(service, Json{{"url", base + "/articles/gamma"}, {"timeoutMs", timeout}}, nullptr);
        });
        EXPECT_TRUE(held["ok"].get<bool>()) << timeout << ": " << held.dump();
    }
    // The blanks around the URL are trimmed, and the one-millisecond time-out must not end the
    // fetch, since it too is held to the range.
    Json page = withService(web, [&](web::WebRetrievalService& service) {
        return runWebFetch(service, Json{{"url", " " + base + "/redirect/1 "}, {"timeoutMs", 1}}, nullptr);
    });
    EXPECT_TRUE(page["ok"].get<bool>()) << page.dump();
    EXPECT_EQ(page["finalUrl"], base + "/articles/gamma");
    EXPECT_EQ(page["title"], fakes::GAMMA_TITLE);
    // Reported as the page states it, a relative path that is not resolved against finalUrl.
    EXPECT_EQ(page["canonicalUrl"], "/canonical/Gamma");
    EXPECT_NE(page["text"].get<std::string>().find("dutch oven"), std::string::npos);

    // Taken so that the check after the loop can prove the refusals cost the fake web no request.
    // Loopback is allowed here, so it is the URL itself that gets refused.
    const size_t before = web.visits().size();
    for (const std::string& url : std::vector<std::string>{base + "/search?q=bread", "https://bit.ly/xyz", base + "/page?q=1"}) {
        Json refused = withService(web, [&](web::WebRetrievalService& service) {
            return runWebFetch(service, Json{{"url", url}}, nullptr);
        });
        EXPECT_FALSE(refused["ok"].get<bool>());
        EXPECT_EQ(refused["error"], web::BLOCKED_TARGET_ERROR) << url;
    }
    EXPECT_EQ(web.visits().size(), before);
    Json missing = withService(web, [](web::WebRetrievalService& service) { return runWebFetch(service, Json::object(), nullptr); });
    EXPECT_EQ(missing, (Json{{"ok", false}, {"error", "missing url"}}));
}

TEST(WebTools, AddWebToolsAddsBothOperations)
{
    fakes::FakeWeb web;
    Json names = withService(web, [](web::WebRetrievalService& service) -> asio::awaitable<Json> {
        // Local to the body, so the operations are gone before the service they were given.
        ToolOperations operations;
        addWebTools(operations, service, Sources::system());
        Json out = Json::array();
        // The expected array lists web_fetch first, so the test relies on the iteration order of
        // the container as well as on the names.
        for (auto it = operations.begin(); it != operations.end(); ++it)
            out.push_back(it->first);
        Json payload = Json::object();
        payload["url"] = "";
        // Running one operation shows that the name leads to the fetch tool; its result object
        // sits in the value of the ToolOutput.
        auto running = operations.at("web_fetch")(std::move(payload), nullptr);
        gateway::ToolOutput fetched = co_await std::move(running);
        out.push_back(fetched.value["error"]);
        co_return out;
    });
    EXPECT_EQ(names, (Json{"web_fetch", "web_search", "missing url"}));
}

} // namespace
} // namespace zornes::tools
