// The research forage against the fake web: search, hygiene, robots, captures,
// the second hop and allocation, and the run pre-phase's blackboard entries.
#include "core/tools/research/forage.hpp"
#include "core/tools/research/web_forager.hpp"
#include "core/tools/web/web_retrieval_service.hpp"
#include "fakes/fake_web.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zornes::tools::research {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

web::PageFetcherConfig loopback()
{
    web::PageFetcherConfig config;
    config.guard = web::publicAndLoopback();
    return config;
}

planning::QueryPlan sourdoughPlan()
{
    planning::QueryPlan plan = planning::planQueries("Research sourdough starter hydration and proofing", {2026});
    plan.citationRequired = true;
    return plan;
}

ForageResult runForage(fakes::FakeWeb& web, ForageRequest request)
{
    return fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<ForageResult> {
        const std::string address = web.searchAddress();
        web::WebRetrievalService service(executor, loopback(), [address] {
            return web::ResultsPageSettings{address, "127.0.0.1"};
        });
        co_return co_await forage(service, std::move(request));
    });
}

bool hasUrl(const std::map<std::string, web::FetchedPage>& pages, const std::string& suffix)
{
    return std::any_of(pages.begin(), pages.end(), [&](const auto& entry) { return entry.first.ends_with(suffix); });
}

TEST(Forage, FindsFetchesAndAllocatesTheFakePagesPolitely)
{
    fakes::FakeWeb web;
    ForageRequest request;
    request.plan = sourdoughPlan();
    request.variantTaskIds = {"t1", "t2"};
    request.config.variantSourceBudget = 2;
    request.referenceYear = 2026;
    request.followUpMaxPages = 3;
    ForageResult result = runForage(web, request);

    for (const char* page : {"/articles/alpha", "/articles/beta", "/redirect/1", "/docs/report.pdf?download=1"})
        EXPECT_TRUE(hasUrl(result.pages, page)) << page;
    // The second hop followed the article's outbound link, not its file: or private links.
    EXPECT_TRUE(hasUrl(result.pages, "/articles/delta"));
    EXPECT_EQ(web.visitsOf("/articles/alpha").size(), 1u);
    EXPECT_TRUE(web.visitsOf("/private/notes").empty());
    EXPECT_TRUE(web.visitsOf("/search").empty());
    EXPECT_EQ(web.visitsOf("/robots.txt").size(), 1u);
    for (const auto& visit : web.visits())
        EXPECT_EQ(visit.userAgent, web::WEB_USER_AGENT) << visit.path;

    const auto& outcomes = result.trace.fetchOutcomes;
    auto privateOutcome = std::find_if(outcomes.begin(), outcomes.end(),
                                       [](const FetchOutcome& o) { return o.url.ends_with("/private/notes"); });
    ASSERT_NE(privateOutcome, outcomes.end());
    EXPECT_EQ(privateOutcome->error, "disallowed by robots.txt");

    ASSERT_EQ(result.allocation.allocation.size(), 2u);
    std::set<std::string> given;
    for (const auto& [id, sources] : result.allocation.allocation) {
        EXPECT_EQ(sources.size(), 2u) << id;
        for (const auto& source : sources) {
            EXPECT_TRUE(result.pages.contains(source.canonicalUrl)) << source.url;
            given.insert(source.canonicalUrl);
        }
    }
    EXPECT_TRUE(result.allocation.disjoint);
    EXPECT_EQ(given.size(), 4u);
    EXPECT_NE(std::find_if(result.trace.notes.begin(), result.trace.notes.end(),
                           [](const std::string& n) { return n.starts_with("multi-hop: 1/"); }),
              result.trace.notes.end());
}

TEST(Forage, NoResultsSkipsTheForageWithItsNote)
{
    fakes::FakeWeb web;
    ForageRequest request;
    request.plan.originalPrompt = "nothing";
    request.variantTaskIds = {"t1"};
    ForageResult result = runForage(web, request);
    EXPECT_TRUE(result.pages.empty());
    EXPECT_EQ(result.trace.notes, std::vector<std::string>{"no candidates after SERP + hygiene; forage skipped"});
    EXPECT_TRUE(result.allocation.allocation.at("t1").empty());
}

TEST(Forage, ThePrePhaseWritesLabelledSourcesAndThePool)
{
    fakes::FakeWeb web;
    ForageRequest request;
    request.plan = sourdoughPlan();
    request.variantTaskIds = {"t1"};
    request.config.variantSourceBudget = 3;
    request.referenceYear = 2026;
    ForageResult result = runForage(web, request);
    Json meta{{"requested", true}, {"queryPlan", planning::toJson(request.plan)}};
    engine::ForagePhaseOutcome outcome = foragePhaseOutcome(result, meta, {"t1"});

    ASSERT_EQ(outcome.entries.size(), 2u);
    EXPECT_EQ(outcome.entries[0].first, "forage:alloc:t1");
    Json sources = Json::parse(outcome.entries[0].second.content);
    ASSERT_EQ(sources.size(), 3u);
    for (size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(sources[i]["label"], "S" + std::to_string(i + 1));
        EXPECT_FALSE(sources[i]["excerpt"].get<std::string>().empty());
        EXPECT_EQ(sources[i]["url"].get<std::string>().rfind(web.baseUrl(), 0), 0u);
    }
    EXPECT_EQ(outcome.entries[1].first, "forage:pool");
    Json pool = Json::parse(outcome.entries[1].second.content);
    EXPECT_EQ(pool["sourceMap"].get<std::string>().rfind("[S1] ", 0), 0u);
    EXPECT_TRUE(outcome.entries[1].second.metadata["trace"]["fetchOutcomes"].is_array());
    EXPECT_TRUE(outcome.forage["foraged"].get<bool>());
    EXPECT_TRUE(outcome.forage["citationRequired"].get<bool>());
    EXPECT_EQ(outcome.forage["stats"]["allocated"], 3);
}

SourceCandidate candidate(std::string url, double score, std::string angle, std::string domain)
{
    SourceCandidate c;
    c.url = url;
    c.canonicalUrl = std::move(url);
    c.finalScore = score;
    c.angle = std::move(angle);
    c.domain = std::move(domain);
    return c;
}

TEST(SourceAllocation, CoverageBonusesAndOverlapFollowTheirRules)
{
    std::vector<SourceCandidate> all{candidate("https://a.com/1", 0.60, "primary", "a.com"),
                                     candidate("https://a.com/2", 0.58, "primary", "a.com"),
                                     candidate("https://b.com/1", 0.52, "primary", "b.com"),
                                     candidate("https://c.com/1", 0.50, "docs", "c.com")};
    auto pool = selectPool(all, 3);
    // A new angle (+0.06) and a new domain (+0.04) lift c.com above a.com's second page; b.com's domain bonus is too small.
    ASSERT_EQ(pool.size(), 3u);
    EXPECT_EQ(pool[0].url, "https://a.com/1");
    EXPECT_EQ(pool[1].url, "https://c.com/1");
    EXPECT_EQ(pool[2].url, "https://a.com/2");

    auto disjoint = allocateSources(all, {"v1", "v2"}, 2);
    EXPECT_TRUE(disjoint.disjoint);
    EXPECT_TRUE(disjoint.notes.empty());
    std::set<std::string> seen;
    for (const auto& [id, sources] : disjoint.allocation)
        for (const auto& s : sources)
            EXPECT_TRUE(seen.insert(s.url).second) << s.url;

    auto overlapping = allocateSources(all, {"v1", "v2", "v3"}, 2);
    EXPECT_FALSE(overlapping.disjoint);
    EXPECT_EQ(overlapping.notes, std::vector<std::string>{"pool < demand; allocations overlap (pool=4, demand=6)"});
    for (const auto& [id, sources] : overlapping.allocation)
        EXPECT_EQ(sources.size(), 2u);

    auto empty = allocateSources({}, {"v1"}, 0);
    EXPECT_EQ(empty.notes, std::vector<std::string>{"empty pool; no sources allocated"});
    EXPECT_EQ(renderSourceMap(buildSourceMap({all[0]})), "[S1]  — https://a.com/1");
}

} // namespace
} // namespace zornes::tools::research
