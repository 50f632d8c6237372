/*
 * Searches the web for ranked links and captures single pages, both through one page fetcher. A
 * search asks the provider for links, has `scoreLinks` filter and score them on the scoring pool,
 * then sorts and cuts the answer back in the coroutine. Single captures go straight to the
 * fetcher, `fetchOne` checking the block list first.
 */
#include "core/tools/web/web_retrieval_service.hpp"

#include <algorithm>

namespace zornes::tools::web {

namespace asio = boost::asio;

ResultsPageSettings resultsPageSettings(KeyValueStore* kv)
{
    ResultsPageSettings settings{std::string(DEFAULT_SEARCH_ADDRESS), std::string(DEFAULT_SEARCH_ENGINE_DOMAIN)};
    if (!kv)
        return settings;
    if (auto address = kv->get(std::string(SEARCH_ADDRESS_KEY)); address && isHttpUrl(*address))
        settings.address = *address;
    if (auto domain = kv->get(std::string(SEARCH_ENGINE_DOMAIN_KEY)); domain && !domain->empty())
        settings.engineDomain = normalizedHost(*domain);
    return settings;
}

// The provider is built from `m_fetcher`, so the class must go on declaring `m_fetcher` before
// `m_serp`: members are initialised in declaration order.
WebRetrievalService::WebRetrievalService(asio::any_io_executor executor, PageFetcherConfig config,
                                         std::function<ResultsPageSettings()> settings, BlockedHosts blocked)
    : m_fetcher(executor, std::move(config)), m_serp(std::make_unique<ResultsPageProvider>(m_fetcher, std::move(settings))),
      m_blocked(std::move(blocked))
{
}

std::vector<research::SourceCandidate> WebRetrievalService::scoreLinks(const std::vector<research::SerpLink>& links,
                                                                       const SearchLinksRequest& request) const
{
    std::vector<research::SourceCandidate> out;
    // Of several links with one canonical URL the first survives, so the provider's order decides
    // which title and snippet are scored.
    for (const auto& link : dedupeByCanonical(links, [](const research::SerpLink& l) { return l.url; })) {
        if (isBlockedTarget(link.url, m_blocked))
            continue;
        out.push_back(research::scoreCandidate(
            {link, request.angle, request.plan, request.similarityFn, request.domainPenalties, request.referenceYear}));
    }
    return out;
}

asio::awaitable<std::vector<research::SourceCandidate>> WebRetrievalService::searchLinks(SearchLinksRequest request)
{
    // Twice the wanted number is requested because duplicates and blocked targets drop out later:
    // for 8 links, 16 are asked for.
    auto links = co_await m_serp->collectLinks(request.query, request.maxLinks * 2, request.signal);
    // The links and the request live in this frame until the scoring thread has answered.
    auto scoring = m_scoring.run([&] { return scoreLinks(links, request); });
    auto candidates = co_await std::move(scoring);
    // Stable, so candidates with equal scores keep the provider's order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.finalScore > b.finalScore; });
    // The lower bound matters for a negative `maxLinks`, which would turn into a huge size when
    // cast; -1 gives an empty list.
    if (static_cast<int>(candidates.size()) > request.maxLinks)
        candidates.resize(static_cast<size_t>(std::max(0, request.maxLinks)));
    co_return candidates;
}

asio::awaitable<FetchedPage> WebRetrievalService::fetchOne(std::string url, std::chrono::milliseconds timeout,
                                                           CancelSignal signal)
{
    if (isBlockedTarget(url, m_blocked))
        co_return failedPage(url, std::string(BLOCKED_TARGET_ERROR));
    // Named: GCC 12 destroys a braced temporary of a co_await expression twice, which dropped a
    // reference to the caller's cancel source at every fetch.
    CaptureOptions options{timeout, std::move(signal), false, nullptr};
    auto fetching = m_fetcher.fetchPage(std::move(url), std::move(options));
    co_return co_await std::move(fetching);
}

asio::awaitable<FetchedPage> WebRetrievalService::fetchPage(std::string url, CaptureOptions options)
{
    co_return co_await m_fetcher.fetchPage(std::move(url), std::move(options));
}

} // namespace zornes::tools::web
