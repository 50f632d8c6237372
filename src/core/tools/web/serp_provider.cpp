/*
 * Turns a search query into links by reading a results page over HTTP and picking out its anchors.
 * `collectLinks` builds the page address from the current settings, fetches it under a deadline,
 * and hands the decoded HTML to the fetcher's worker. There `linksOfResultsPage` resolves each
 * anchor, unwraps the engine's redirects and drops duplicates. Failures on the way to a usable
 * page leave as WebReadError.
 */
#include "core/tools/web/serp_provider.hpp"

#include "core/foundation/js/text_decoder.hpp"
#include "core/foundation/logger.hpp"
#include "core/tools/web/html_text.hpp"
#include "core/tools/web/page_fetcher.hpp"
#include "core/tools/web/url_hygiene.hpp"

#include <set>

namespace zornes::tools::web {

namespace asio = boost::asio;

namespace {

constexpr const char* SERP_PROVIDER_LOG = "[webSearch]";

bool onEngineDomain(const std::string& url, const std::string& engineDomain)
{
    const std::string host = hostOf(url);
    if (engineDomain.empty() || host.empty())
        return false;
    return host == engineDomain ||
           (host.size() > engineDomain.size() && host.ends_with("." + engineDomain));
}

} // namespace

std::vector<research::SerpLink> linksOfResultsPage(std::string_view html, const std::string& pageUrl,
                                                   const std::string& engineDomain, int maxLinks)
{
    std::vector<research::SerpLink> links;
    std::set<std::string> kept;
    for (const ResultAnchor& anchor : resultAnchors(html)) {
        if (static_cast<int>(links.size()) >= maxLinks)
            break;
        std::string url;
        if (anchor.href.starts_with("//")) {
            url = "https:" + anchor.href;
        } else if (auto resolved = resolveUrl(pageUrl, anchor.href)) {
            url = *resolved;
        } else if (anchor.href.starts_with("http")) {
            // An href the strict URL parser rejects is kept as written when it looks like a web
            // address.
            url = anchor.href;
        }
        if (isHttpUrl(url) && onEngineDomain(url, engineDomain) && pathOf(url).starts_with("/l/"))
            url = queryParameter(url, "uddg").value_or("");
        if (url.empty() || !(isHttpUrl(url) || url.starts_with("http")) || kept.contains(url) || anchor.text.empty())
            continue;
        // Recorded after the text check, so an anchor without text does not hide a later one to
        // the same URL that has some.
        kept.insert(url);
        links.push_back({url, anchor.text, anchor.snippet});
    }
    return links;
}

asio::awaitable<std::vector<research::SerpLink>> ResultsPageProvider::collectLinks(std::string query, int maxLinks,
                                                                                       CancelSignal signal)
{
    const ResultsPageSettings settings = m_settings();
    if (!isHttpUrl(settings.address))
        throw WebReadError("the results page address is not an http(s) address");
    const std::string pageUrl = settings.address + (settings.address.find('?') == std::string::npos ? "?" : "&") +
                                "q=" + encodeUriComponent(query);
    WebResponse response;
    try {
        // The results page is the user's chosen address, so it may be anywhere; where it redirects is guarded.
        static const AddressGuard anyAddress = [](const boost::asio::ip::address&) { return true; };
        // Lives until the end of the try block, so the time-out covers the fetch and not the
        // parsing after it.
        Deadline deadline = makeDeadline(m_fetcher.executor(), signal, CAPTURE_TIMEOUT);
        response = co_await m_fetcher.get(pageUrl, "text/html", deadline.signal, &anyAddress);
    } catch (const std::exception& e) {
        // Asks the caller's own signal, not the deadline's: a time-out is reported as an
        // unreadable page, not as a cancelled search.
        if (signal && signal->cancelled())
            throw WebReadError("the search was cancelled: " + signal->reason());
        log::warn(SERP_PROVIDER_LOG, "the results page could not be read: {}", e.what());
        throw WebReadError(std::string("the results page could not be read: ") + e.what());
    }
    if (response.status < 200 || response.status > 299)
        throw WebReadError("the results page answered http " + std::to_string(response.status));
    // A body cut at the limit could lack some links, so it counts as a failure rather than a short
    // result.
    if (response.tooLarge)
        throw WebReadError("the results page is too large (" + std::to_string(response.bytes) + " bytes)");
    auto html = std::make_shared<std::string>(js::decodeUtf8(response.body).text);
    auto parsing = m_fetcher.parser().run([html, finalUrl = response.finalUrl, domain = settings.engineDomain, maxLinks] {
        return linksOfResultsPage(*html, finalUrl, domain, maxLinks);
    });
    co_return co_await std::move(parsing);
}

} // namespace zornes::tools::web
