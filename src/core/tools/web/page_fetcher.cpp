/*
 * Captures a web page or PDF over HTTP and turns it into a FetchedPage. fetchPage checks
 * robots.txt, takes the host's turn from HostPacing, runs capture and gives the turn back whether
 * or not capture threw. capture and robotsFor both download through get, which follows redirects
 * itself so that every hop passes the address guard. Exceptions thrown below capture become a
 * failed page in fetchPage, while robotsFor treats a failed read as having no rules. Captures
 * share the pacing state and the set of robots.txt reads under way.
 */
#include "core/tools/web/page_fetcher.hpp"

#include "core/foundation/js/text_decoder.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/net/system_tls.hpp"
#include "core/net/web_url.hpp"
#include "core/tools/web/body_decoder.hpp"
#include "core/tools/documents/pdf_text.hpp"
#include "core/tools/web/url_hygiene.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>

namespace zornes::tools::web {

namespace asio = boost::asio;
namespace urls = boost::urls;

namespace {

constexpr const char* PAGE_FETCHER_LOG = "[pageFetcher]";
constexpr std::string_view PAGE_ACCEPT = "text/html,application/xhtml+xml,application/pdf;q=0.9,*/*;q=0.5";
/// How far past the limit an undeclared body is counted before the capture gives up on it.
constexpr std::size_t OVERSIZE_COUNT_FACTOR = 8;
/// How often a capture looks whether another one has read the origin's robots.txt, and how often at most.
constexpr std::chrono::milliseconds ROBOTS_PENDING_POLL{25};
// 2400 looks 25 ms apart make about 60 seconds, after which a capture reads robots.txt itself.
constexpr int ROBOTS_PENDING_WAITS = 2400;

// Scheme and host are lower-cased, the port is filled in even when the URL has none, and an IPv6
// host carries no brackets.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
};

std::optional<Origin> originOf(std::string_view url)
{
    auto parsed = net::parseAbsoluteUrl(url);
    if (!parsed)
        return std::nullopt;
    Origin origin{js::lowerForMatching(std::string(parsed->scheme())), js::lowerForMatching(std::string(parsed->encoded_host_address())),
                  std::string(parsed->port())};
    if (origin.scheme != "http" && origin.scheme != "https")
        return std::nullopt;
    if (origin.port.empty())
        origin.port = origin.scheme == "https" ? "443" : "80";
    // The resolver takes a bare IPv6 address, so [::1] becomes ::1; robotsFor puts the brackets
    // back when it builds a URL.
    if (origin.host.size() > 1 && origin.host.front() == '[' && origin.host.back() == ']')
        origin.host = origin.host.substr(1, origin.host.size() - 2);
    return origin;
}

/// The pacing key of a URL: its normalised host, with the port when one is written.
std::string pacingKey(std::string_view url)
{
    auto parsed = net::parseAbsoluteUrl(url);
    std::string key = hostOf(url);
    if (parsed && parsed->has_port())
        key += ":" + std::string(parsed->port());
    return key;
}

// Either sign is enough, since servers also send PDFs under a generic type. The path test ignores
// case and wants .pdf at the end or before a question mark: a.PDF?x=1 matches, a.pdfx does not.
// contentType must already be lower-cased, as get leaves it.
bool looksLikePdf(const std::string& url, const std::string& contentType)
{
    static const std::regex pdfPath(R"(\.pdf(\?|$))", std::regex::icase);
    return contentType.find("application/pdf") != std::string::npos || std::regex_search(url, pdfPath);
}

// A cancelled asio operation throws operation_aborted, so a deadline that ran out and a cancel by
// the caller both count as a timeout here.
bool isTimeout(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const net::NetworkError& e) {
        return e.failure() == net::NetworkFailure::Timeout;
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
}

std::string messageOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

} // namespace

// Only the exact value 1 widens the guard; unset or anything else, such as true, keeps the default
// one.
PageFetcherConfig fetcherConfigFromEnvironment()
{
    PageFetcherConfig config;
    const char* allow = std::getenv(ALLOW_LOOPBACK_ENV);
    if (allow && std::string_view(allow) == "1") {
        config.guard = publicAndLoopback();
        log::warn(PAGE_FETCHER_LOG, "loopback addresses may be read by captures and bundle includes ({}=1)", ALLOW_LOOPBACK_ENV);
    }
    return config;
}

// The deadline gets a child of the caller's signal, so running out of time cancels this piece of
// work and not the caller's other work. Without a parent it gets a source of its own. The caller
// must keep the Deadline alive as long as the work runs.
Deadline makeDeadline(asio::any_io_executor executor, const CancelSignal& parent, std::chrono::milliseconds timeout)
{
    Deadline deadline;
    deadline.signal = parent ? parent->makeChild() : CancelSource::create();
    auto timer = std::make_shared<asio::steady_timer>(executor, timeout);
    // The weak pointer keeps a waiting timer from prolonging the source's life. A stopped timer
    // calls back with an error code, which must not count as a timeout.
    timer->async_wait([weak = std::weak_ptr<CancelSource>(deadline.signal)](boost::system::error_code ec) {
        if (auto source = weak.lock(); source && !ec)
            source->cancel("timeout");
    });
    // Dropping the deadline stops its timer.
    deadline.timer = std::shared_ptr<void>(timer.get(), [timer](void*) { timer->cancel(); });
    return deadline;
}

// The initialisers read m_config because the parameter has been moved from, so m_config must stay
// declared before the members built from it.
PageFetcher::PageFetcher(asio::any_io_executor executor, PageFetcherConfig config)
    : m_config(std::move(config)),
      m_http(executor, m_config.tls ? m_config.tls : net::systemTlsContext()),
      m_pacing(m_config.pacing), m_parser(1), m_documents(executor, m_config.documents)
{
}

// Resolves the host and throws unless the guard accepts every address found: one refused address
// among several public ones refuses the host.
asio::awaitable<void> PageFetcher::checkAddress(const std::string& url, const AddressGuard& guard)
{
    auto origin = originOf(url);
    if (!origin)
        throw WebReadError("unsupported url scheme");
    asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    auto results = co_await resolver.async_resolve(origin->host, origin->port, asio::redirect_error(asio::use_awaitable, ec));
    // Kept as a system_error so that isTimeout recognises it; as a WebReadError it would be
    // reported as a failed lookup.
    if (ec == asio::error::operation_aborted)
        throw boost::system::system_error(ec);
    if (ec)
        throw WebReadError("Failed to fetch " + net::displayUrl(url) + ": " + ec.message());
    for (const auto& entry : results)
        if (!guard(entry.endpoint().address()))
            throw WebReadError(std::string(PRIVATE_ADDRESS_ERROR));
}

asio::awaitable<WebResponse> PageFetcher::get(std::string url, std::string accept, CancelSignal signal,
                                              const AddressGuard* firstHopGuard)
{
    std::set<std::string> visited;
    for (int hop = 0;; ++hop) {
        // Only the address asked for may be exempt; where it redirects to is checked like any page.
        const AddressGuard& allowed = hop == 0 && firstHopGuard ? *firstHopGuard : m_config.guard;
        if (!isHttpUrl(url))
            throw WebReadError(hop == 0 ? "unsupported url scheme" : "redirect to a non-http address");
        if (!visited.insert(url).second)
            throw WebReadError("redirect loop");
        // Hop 0 is the address asked for, so a limit of 10 allows 11 requests and the eleventh
        // redirect throws.
        if (hop > m_config.maxRedirects)
            throw WebReadError("too many redirects");
        co_await runCancellable(signal, checkAddress(url, allowed));

        net::HttpRequest request;
        request.url = url;
        request.headers = {{"User-Agent", std::string(WEB_USER_AGENT)}, {"Accept", accept}};
        // The client must not follow redirects itself, or the next address would skip the scheme,
        // loop and guard checks at the top of this loop.
        request.maxRedirects = 0;
        // Set above the accepted size so that an oversized body can still be counted for the error
        // message: a limit of 1,500,000 bytes reads up to 12,000,000.
        request.bodyLimit = m_config.bodyLimit * OVERSIZE_COUNT_FACTOR;
        request.errorBodyLimit = 0;
        // The request carries the guard too, because checkAddress has judged only the answers of
        // its own lookup.
        request.allowAddress = allowed;
        net::HttpResponse response =
            co_await runCancellable(signal, m_http.fetch(std::move(request), net::BodyMode::Streamed));

        // A 3xx without a Location, such as 304, leads nowhere and is reported by its status. A
        // relative Location is resolved against the current hop, not the first URL.
        if (response.status >= 300 && response.status <= 399) {
            auto location = response.header("Location");
            response.close();
            if (!location)
                throw WebReadError("http " + std::to_string(response.status));
            auto next = resolveUrl(url, *location);
            if (!next)
                throw WebReadError("redirect to an unreadable address");
            url = *next;
            continue;
        }

        WebResponse out;
        out.status = response.status;
        out.finalUrl = url;
        out.contentType = js::lowerForMatching(response.header("Content-Type").value_or(""));
        if (!response.ok()) {
            response.close();
            co_return out;
        }
        // A length that cannot be parsed stays empty, and the count made while streaming decides
        // instead.
        std::optional<std::size_t> declared;
        if (auto length = response.header("Content-Length"))
            try {
                declared = static_cast<std::size_t>(std::stoull(*length));
            } catch (const std::exception&) {
            }
        if (declared && *declared > m_config.bodyLimit) {
            response.close();
            out.bytes = *declared;
            out.tooLarge = true;
            co_return out;
        }
        // Keeps the body up to the limit and counts on a while past it.
        BodyDecoder decoder(response.header("Content-Encoding").value_or(""));
        const std::size_t countLimit = m_config.bodyLimit * OVERSIZE_COUNT_FACTOR;
        // Stores no more than the limit but counts every byte. With a limit of 1,500,000 and
        // 1,400,000 stored, a piece of 200,000 adds 100,000 to the body and brings the count to
        // 1,600,000, which marks it too large. Returning false stops an encoded body, which can
        // unpack to far more than was sent; a plain one is bounded by the request's bodyLimit.
        auto keep = [&](std::string_view bytes) {
            out.bytes += bytes.size();
            if (out.body.size() < m_config.bodyLimit)
                out.body.append(bytes.substr(0, std::min(bytes.size(), m_config.bodyLimit - out.body.size())));
            return decoder.identity() || out.bytes <= countLimit;
        };
        bool complete = true;
        try {
            while (auto chunk = co_await runCancellable(signal, response.nextChunk()))
                if (!decoder.decode(*chunk, keep)) {
                    complete = false;
                    response.close();
                    break;
                }
        } catch (const net::NetworkError& e) {
            // Passing the request's bodyLimit is an answer about size, not a failed capture, so it
            // ends the reading quietly; other network errors go up.
            if (e.failure() != net::NetworkFailure::TooLarge)
                throw;
            complete = false;
            response.close();
        }
        out.tooLarge = out.bytes > m_config.bodyLimit;
        // A body that was cut off on purpose has no proper end to check.
        if (complete && !out.tooLarge)
            decoder.finish();
        co_return out;
    }
}

// Gives the origin's rules from the cache, or reads and stores them. The result is empty when the
// URL has no usable origin, the wait was cancelled or the file could not be read.
asio::awaitable<RobotsEntry> PageFetcher::robotsFor(const std::string& url, RobotsCache& cache, CancelSignal signal,
                                                    std::chrono::milliseconds timeout)
{
    auto origin = originOf(url);
    if (!origin)
        co_return std::nullopt;
    const bool defaultPort = origin->port == (origin->scheme == "https" ? "443" : "80");
    const bool v6 = origin->host.find(':') != std::string::npos;
    // Doubles as cache key and URL prefix, so one origin must always be spelled the same way:
    // https on port 443 drops the port, on 8443 keeps it.
    const std::string key = origin->scheme + "://" + (v6 ? "[" + origin->host + "]" : origin->host) +
                            (defaultPort ? "" : ":" + origin->port);
    // A capture of the origin reading its rules already: wait for them, so they are read once.
    const auto pending = std::make_pair(static_cast<const void*>(&cache), key);
    for (int waits = 0; m_robotsPending.contains(pending) && waits < ROBOTS_PENDING_WAITS; ++waits) {
        asio::steady_timer pause(m_http.executor(), ROBOTS_PENDING_POLL);
        boost::system::error_code ec;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (signal && signal->cancelled())
            co_return std::nullopt;
    }
    if (auto known = cache.find(key); known != cache.end())
        co_return known->second;
    // No co_await lies between the last look and this insert, so another coroutine on the same
    // thread cannot start the same read in between.
    m_robotsPending.insert(pending);
    RobotsEntry rules;
    Deadline deadline = makeDeadline(m_http.executor(), signal, timeout);
    try {
        WebResponse response = co_await get(key + "/robots.txt", "text/plain,*/*;q=0.5", deadline.signal);
        if (response.status >= 200 && response.status <= 299 && !response.tooLarge)
            rules = parseRobots(js::decodeUtf8(response.body).text);
    } catch (const std::exception& e) {
        log::debug(PAGE_FETCHER_LOG, "robots.txt of {} not read: {}", key, e.what());
    }
    // A failed read is stored as an entry without rules, so later captures with this cache do not
    // ask again.
    cache[key] = rules;
    // Must be reached after a failed read too, which is why the exception is caught above; a key
    // left behind would hold later captures for the full wait.
    m_robotsPending.erase(pending);
    co_return rules;
}

asio::awaitable<FetchedPage> PageFetcher::fetchPage(std::string url, CaptureOptions options)
{
    if (hostOf(url).empty())
        co_return failedPage(url, "unparseable url");
    if (options.signal && options.signal->cancelled())
        co_return failedPage(url, std::string(TIMEOUT_ERROR));
    // Comes before the host's turn is asked for, so a disallowed URL takes no turn. If the signal
    // is cancelled during this read, acquire notices it below.
    if (options.respectRobots && options.robotsCache) {
        RobotsEntry rules = co_await robotsFor(url, *options.robotsCache, options.signal, options.timeout);
        if (!robotsAllows(rules, pathOf(url)))
            co_return failedPage(url, "disallowed by robots.txt");
    }
    // The turn belongs to the host asked for, even when redirects lead the capture elsewhere.
    const std::string host = pacingKey(url);
    if (!co_await m_pacing.acquire(host, options.signal))
        co_return failedPage(url, std::string(TIMEOUT_ERROR));
    FetchedPage page;
    // The exception is held until release has run; otherwise the host would stay in flight and
    // later captures of it would use up all their waits.
    std::exception_ptr failure;
    try {
        page = co_await capture(url, options);
    } catch (...) {
        failure = std::current_exception();
    }
    m_pacing.release(host);
    if (failure)
        co_return failedPage(url, isTimeout(failure) ? std::string(TIMEOUT_ERROR) : messageOf(failure));
    co_return page;
}

asio::awaitable<FetchedPage> PageFetcher::capture(std::string url, const CaptureOptions& options)
{
    // The clock starts here, so time spent on robots.txt or waiting for the host's turn does not
    // count; downloading and PDF reading share this one deadline.
    Deadline deadline = makeDeadline(m_http.executor(), options.signal, options.timeout);
    WebResponse response = co_await get(url, std::string(PAGE_ACCEPT), deadline.signal);
    if (response.status < 200 || response.status > 299) {
        FetchedPage page = failedPage(url, "http " + std::to_string(response.status));
        // failedPage filled in the asked URL; this names the address that gave the status.
        page.finalUrl = response.finalUrl;
        co_return page;
    }
    if (response.tooLarge) {
        FetchedPage page = failedPage(url, "body too large (" + std::to_string(response.bytes) + " bytes)");
        page.bytes = response.bytes;
        co_return page;
    }
    FetchedPage page;
    page.url = url;
    page.finalUrl = response.finalUrl;
    page.contentType = response.contentType;
    page.bytes = response.bytes;
    // Both addresses are tested because a redirect can lead from a plain path to a .pdf one or the
    // other way round.
    if (looksLikePdf(url, response.contentType) || looksLikePdf(response.finalUrl, response.contentType)) {
        documents::DocumentJob job{"pdf_text", Json{{"maxPages", documents::PDF_PAGE_LIMIT}}, {}};
        job.files.push_back(documents::DocumentFile{"page.pdf", "application/pdf",
                                                    std::vector<uint8_t>(response.body.begin(), response.body.end())});
        // The job holds its own copy, so the download is dropped before the wait instead of being
        // kept in memory twice.
        response.body = {};
        try {
            auto reading = m_documents.run(std::move(job), deadline.signal);
            documents::DocumentAnswer answer = co_await std::move(reading);
            if (answer.ok && answer.value.is_string())
                page.text = answer.value.get<std::string>();
            else
                log::warn(PAGE_FETCHER_LOG, "PDF extraction failed: {}", answer.error);
        } catch (const documents::DocumentWorkerFailure& e) {
            // A failed worker leaves the text empty, which the check below turns into a failed
            // page.
            log::warn(PAGE_FETCHER_LOG, "PDF extraction failed: {}", e.what());
        }
        page.ok = !page.text.empty();
        if (!page.ok)
            page.error = "pdf extraction empty";
        co_return page;
    }
    // extractHtml only views the string, so the task shares ownership and the text outlives this
    // coroutine if need be. It is decoded first because the parser expects UTF-8 and ignores the
    // page's own encoding claims.
    auto body = std::make_shared<std::string>(js::decodeUtf8(response.body).text);
    auto extract = [body] { return extractHtml(*body); };
    auto extracting = m_parser.run(std::move(extract));
    HtmlPage html = co_await std::move(extracting);
    page.text = std::move(html.text);
    page.textBlock = std::move(html.textBlock);
    page.title = std::move(html.title);
    page.metaDescription = std::move(html.metaDescription);
    page.canonicalUrl = std::move(html.canonicalUrl);
    page.ogTitle = std::move(html.ogTitle);
    page.links = std::move(html.links);
    // Text alone decides success: a page with a title and links but no text fails, though those
    // fields stay filled.
    page.ok = !page.text.empty();
    if (!page.ok)
        page.error = "no extractable text";
    co_return page;
}

} // namespace zornes::tools::web
