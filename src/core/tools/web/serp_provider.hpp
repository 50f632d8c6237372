#pragma once
// Search-results providers: who turns a query into links. The built-in one
// reads a public search engine's HTML results page (its address is a
// setting), unwrapping the engine's own redirect links. Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/tools/research/source_candidate.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zornes::tools::web {

class PageFetcher;

class SerpProvider {
public:
    virtual ~SerpProvider() = default;
    virtual std::string id() const = 0;
    /// Up to `maxLinks` links for the query, in the engine's order; gives up when `signal` is
    /// cancelled. May throw.
    virtual boost::asio::awaitable<std::vector<research::SerpLink>> collectLinks(std::string query, int maxLinks,
                                                                                CancelSignal signal) = 0;
};

struct ResultsPageSettings {
    /// The results page address; the query goes in its parameter "q".
    std::string address;
    /// The engine's domain, whose "/l/" links carry the target in "uddg".
    std::string engineDomain;
};

/// The built-in results-page reader. A results page that cannot be read (or
/// parsed in time) throws WebReadError: that is a failed search, not one that
/// found nothing. The page is parsed on the fetcher's worker.
class ResultsPageProvider : public SerpProvider {
public:
    ResultsPageProvider(PageFetcher& fetcher, std::function<ResultsPageSettings()> settings)
        : m_fetcher(fetcher), m_settings(std::move(settings))
    {
    }

    std::string id() const override { return "results-page"; }
    boost::asio::awaitable<std::vector<research::SerpLink>> collectLinks(std::string query, int maxLinks,
                                                                        CancelSignal signal) override;

private:
    PageFetcher& m_fetcher;
    std::function<ResultsPageSettings()> m_settings;
};

/// The links of a results page at `pageUrl`, as the built-in reader keeps them.
std::vector<research::SerpLink> linksOfResultsPage(std::string_view html, const std::string& pageUrl,
                                                   const std::string& engineDomain, int maxLinks);

} // namespace zornes::tools::web
