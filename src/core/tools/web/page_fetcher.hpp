#pragma once
// `pageFetcher`: reads public web pages politely and defensively on an HTTP
// client of its own. Every request carries our user agent; robots.txt is
// honoured when asked (read once per origin into the caller's cache); captures
// of one host are paced; redirects are followed by hand, each hop checked for
// its scheme, for loops and against the address guard (after name
// resolution), so a public page can never lead to this machine or the local
// network; a gzip or deflate body is decoded, any other coding refused;
// bodies are cut at the size limit (decoded) while they stream; the whole
// capture ends at its time-out. HTML is reduced to text, PDFs to their text.
// A capture never throws: every failure is a FetchedPage with its error.
// Core thread only; parsing runs on a worker thread of the fetcher's own.

#include "core/tools/documents/document_workers.hpp"
#include "core/foundation/cancel_source.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/net/http_client.hpp"
#include "core/tools/web/address_guard.hpp"
#include "core/tools/web/fetched_page.hpp"
#include "core/tools/web/host_pacing.hpp"
#include "core/tools/web/robots_rules.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace zornes::tools::web {

/// A request web reading refused or could not complete; the message is the capture's error.
class WebReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PageFetcherConfig {
    /// Where connections may go; public addresses only unless a test says otherwise.
    AddressGuard guard = publicAddressesOnly();
    PacingTimings pacing;
    std::size_t bodyLimit = CAPTURE_BODY_LIMIT;
    int maxRedirects = CAPTURE_MAX_REDIRECTS;
    /// TLS trust; the system store when null.
    std::shared_ptr<boost::asio::ssl::context> tls;
    /// Where a PDF's text is read: in a sandboxed worker, never in this process.
    documents::DocumentWorkerConfig documents = documents::defaultDocumentWorkerConfig();
};

struct CaptureOptions {
    std::chrono::milliseconds timeout = CAPTURE_TIMEOUT;
    CancelSignal signal;
    bool respectRobots = false;
    /// The caller's robots rules by origin (one per forage); needed with `respectRobots`.
    RobotsCache* robotsCache = nullptr;
};

/// A response read by `get`.
struct WebResponse {
    int status = 0;
    std::string finalUrl;
    std::string contentType;
    /// At most the body limit.
    std::string body;
    /// The body's full length (the declared one when it was not read to its end).
    std::size_t bytes = 0;
    bool tooLarge = false;
};

class PageFetcher {
public:
    PageFetcher(boost::asio::any_io_executor executor, PageFetcherConfig config = {});

    /// One capture; never throws.
    boost::asio::awaitable<FetchedPage> fetchPage(std::string url, CaptureOptions options);

    /// A GET with our user agent, redirects followed and checked, a gzip or
    /// deflate body decoded, the body cut at the limit, ended by `signal`.
    /// `firstHopGuard` replaces the configured guard for `url` itself only (the
    /// results page address is the user's own setting); every redirect is
    /// checked by the configured guard. Throws WebReadError,
    /// net::NetworkError, or system_error when cancelled.
    boost::asio::awaitable<WebResponse> get(std::string url, std::string accept, CancelSignal signal,
                                            const AddressGuard* firstHopGuard = nullptr);

    /// The robots rules of the URL's origin, from `cache` or read once into it.
    boost::asio::awaitable<RobotsEntry> robotsFor(const std::string& url, RobotsCache& cache, CancelSignal signal,
                                                  std::chrono::milliseconds timeout);

    boost::asio::any_io_executor executor() const { return m_http.executor(); }
    /// Where connections may go; a bundle's includes are held to the same guard.
    const AddressGuard& guard() const { return m_config.guard; }
    /// The worker that parses what was read, so the core thread never does.
    core::WorkerPool& parser() { return m_parser; }
    /// The document workers that read a PDF's text.
    documents::DocumentWorkers& documents() { return m_documents; }

private:
    boost::asio::awaitable<void> checkAddress(const std::string& url, const AddressGuard& guard);
    boost::asio::awaitable<FetchedPage> capture(std::string url, const CaptureOptions& options);

    PageFetcherConfig m_config;
    net::HttpClient m_http;
    HostPacing m_pacing;
    /// Robots caches and origins whose rules are being read.
    std::set<std::pair<const void*, std::string>> m_robotsPending;
    core::WorkerPool m_parser;
    documents::DocumentWorkers m_documents;
};

/// Set to 1 in the environment, captures and a bundle's includes may also reach loopback addresses
/// (developers' local fakes); private network ranges stay refused.
inline constexpr const char* ALLOW_LOOPBACK_ENV = "ZORNES_WEB_ALLOW_LOOPBACK";
/// The product's fetcher settings, with loopback allowed only when the environment says so.
PageFetcherConfig fetcherConfigFromEnvironment();

/// A child of `parent` cancelled after `timeout`; the timer stops with the returned value.
struct Deadline {
    CancelSignal signal;
    std::shared_ptr<void> timer;
};
Deadline makeDeadline(boost::asio::any_io_executor executor, const CancelSignal& parent, std::chrono::milliseconds timeout);

} // namespace zornes::tools::web
