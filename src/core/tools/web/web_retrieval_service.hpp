#pragma once
// `webRetrievalService`: the one door to the public web for the agent tools
// and the research forage. It owns the page fetcher (its own HTTP client,
// pacing shared by every capture) and the search-results provider, and ranks
// search results into source candidates on a scoring thread of its own (a
// forage's second hop scores thousands of links). Core thread only; `scoreLinks`
// is pure and may run on any thread.

#include "core/foundation/key_value_store.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/tools/research/source_candidate.hpp"
#include "core/tools/web/page_fetcher.hpp"
#include "core/tools/web/serp_provider.hpp"
#include "core/tools/web/url_hygiene.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zornes::tools::web {

/// Settings keys: the results page address and the engine domain of its redirect links.
inline constexpr std::string_view SEARCH_ADDRESS_KEY = "kestrivel_web_search_address_v1";
inline constexpr std::string_view SEARCH_ENGINE_DOMAIN_KEY = "kestrivel_web_search_engine_domain_v1";
inline constexpr std::string_view DEFAULT_SEARCH_ADDRESS = "https://html.duckduckgo.com/html/";
inline constexpr std::string_view DEFAULT_SEARCH_ENGINE_DOMAIN = "duckduckgo.com";

/// The stored results page settings over the built-in ones; `kv` may be null.
ResultsPageSettings resultsPageSettings(KeyValueStore* kv);

inline constexpr std::string_view BLOCKED_TARGET_ERROR = "blocked target (search/redirect/serp)";

struct SearchLinksRequest {
    std::string query;
    int maxLinks = 8;
    std::string angle = "primary";
    const planning::QueryPlan* plan = nullptr;
    research::SimilarityFn similarityFn;
    const research::DomainPenalties* domainPenalties = nullptr;
    int referenceYear = 0;
    /// Cancels the search.
    CancelSignal signal;
};

class WebRetrievalService {
public:
    WebRetrievalService(boost::asio::any_io_executor executor, PageFetcherConfig config,
                        std::function<ResultsPageSettings()> settings, BlockedHosts blocked = defaultBlockedHosts());

    /// Web reading works wherever the core runs.
    bool isSupported() const { return true; }
    /// Replaces the search-results provider.
    void setSerpProvider(std::unique_ptr<SerpProvider> provider) { m_serp = std::move(provider); }
    SerpProvider& serpProvider() { return *m_serp; }
    const BlockedHosts& blockedHosts() const { return m_blocked; }
    PageFetcher& fetcher() { return m_fetcher; }

    /// Up to `maxLinks` scored candidates, best first. Throws when a replaced provider throws.
    boost::asio::awaitable<std::vector<research::SourceCandidate>> searchLinks(SearchLinksRequest request);
    /// The provider's links de-duplicated by canonical URL, blocked targets dropped, scored under `angle`.
    /// Any thread: what `request` points at must not change meanwhile.
    std::vector<research::SourceCandidate> scoreLinks(const std::vector<research::SerpLink>& links,
                                                      const SearchLinksRequest& request) const;
    /// The thread that scores links, so the core thread never does.
    core::WorkerPool& scoring() { return m_scoring; }
    /// One capture without the robots check; a blocked target fails without a request.
    boost::asio::awaitable<FetchedPage> fetchOne(std::string url, std::chrono::milliseconds timeout, CancelSignal signal);
    /// One capture through the fetcher (robots as asked).
    boost::asio::awaitable<FetchedPage> fetchPage(std::string url, CaptureOptions options);

private:
    PageFetcher m_fetcher;
    std::unique_ptr<SerpProvider> m_serp;
    BlockedHosts m_blocked;
    core::WorkerPool m_scoring{1};
};

} // namespace zornes::tools::web
