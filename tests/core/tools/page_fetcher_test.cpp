// Captures against the fake web on loopback: what a polite, defensive reader
// does with ordinary, disallowed, redirected, oversized, endless, slow and
// hostile pages, and how it paces one host.
#include "core/tools/web/page_fetcher.hpp"
#include "fakes/fake_web.hpp"
#include "fakes/run_async.hpp"

#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>
#include <zlib.h>

namespace zornes::tools::web {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The guard admits loopback, because the fake web listens there. A default PageFetcherConfig
// refuses it, as APublicGuardRefusesLoopbackBeforeAnyRequest shows. Everything else keeps its
// default.
PageFetcherConfig loopbackConfig()
{
    PageFetcherConfig config;
    config.guard = publicAndLoopback();
    return config;
}

// Runs one capture to its end and hands back the page. Every call builds its own PageFetcher
// inside the coroutine, so nothing a fetcher remembers passes from one capture to the next. Tests
// about pacing or a shared robots cache therefore build one fetcher themselves.
FetchedPage capture(const std::string& url, CaptureOptions options = {}, PageFetcherConfig config = loopbackConfig())
{
    return fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<FetchedPage> {
        PageFetcher fetcher(executor, config);
        co_return co_await fetcher.fetchPage(url, options);
    });
}

TEST(PageFetcher, HostilePagesEndInTheirErrors)
{
    fakes::FakeWeb web;
    const std::string base = web.baseUrl();
    struct Case {
        std::string path;
        std::string error;
        // Only the two cases that must run into the deadline shorten it; the others end by
        // themselves long before fifteen seconds.
        std::chrono::milliseconds timeout = 15s;
    };
    const Case cases[] = {
        {"/huge", "body too large (2000000 bytes)"},
        {"/loop/a", "redirect loop"},
        {"/to-file", "redirect to a non-http address"},
        {"/to-private", std::string(PRIVATE_ADDRESS_ERROR)},
        {"/endless", std::string(TIMEOUT_ERROR), 1500ms},
        {"/slow", std::string(TIMEOUT_ERROR), 1000ms},
        {"/missing", "http 404"},
        {"/empty", "no extractable text"},
        {"/broken.pdf", "pdf extraction empty"},
    };
    for (const auto& c : cases) {
        // One fake web serves all the cases, so its visit counts add up over the whole test; each
        // path is therefore captured once here, and the counts below rely on that for the loop.
        FetchedPage page = capture(base + c.path, CaptureOptions{c.timeout});
        EXPECT_FALSE(page.ok) << c.path;
        EXPECT_EQ(page.error, c.error) << c.path;
        EXPECT_TRUE(page.text.empty()) << c.path;
        // The url field keeps the address that was asked for, even when the capture failed after a
        // redirect.
        EXPECT_EQ(page.url, base + c.path);
    }
    // Only the declared length was needed: the oversized body was not read.
    EXPECT_EQ(capture(base + "/huge").bytes, 2'000'000u);
    // An undeclared body is cut while it streams.
    FetchedPage chunked = capture(base + "/huge-chunked");
    // The number in this message depends on how much had arrived when the body was cut, so only
    // the start of the text is compared: rfind with position 0 answers 0 exactly when the text
    // begins with the prefix.
    EXPECT_EQ(chunked.error.rfind("body too large (", 0), 0u) << chunked.error;
    // The count includes the piece that crossed the limit, so it ends above the limit and not on
    // it.
    EXPECT_GT(chunked.bytes, CAPTURE_BODY_LIMIT);
    // The loop was seen before its first page was asked again.
    EXPECT_EQ(web.visitsOf("/loop/a").size(), 1u);
    // The first page leads to the second, and the way back is refused, so both were asked for
    // once.
    EXPECT_EQ(web.visitsOf("/loop/b").size(), 1u);
}

// Compresses the whole string in one deflate call. That works because the output is sized with
// deflateBound, so Z_FINISH never runs out of room and no loop is needed.
std::string gzipped(const std::string& data)
{
    z_stream z{};
    // Adding 16 to the window size of 15 makes zlib write a gzip header and trailer in place of
    // its own zlib wrapping.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // The bound depends on the stream's settings, so it is asked for after deflateInit2.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // The bound is a worst case; the string is cut back to the bytes really written, or the body
    // would end in zero bytes.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(PageFetcher, ACodedBodyIsDecodedWithinTheLimitOrRefused)
{
    // We never ask for a coding; a server may send one anyway, and a small body can inflate enormously.
    fakes::FakeProvider server;
    const std::string page = "<html><body><main>Hello from a gzipped page</main></body></html>";
    // 64 MiB of spaces is 67,108,864 bytes. Deflate gains at most about 1032 to 1, so some 65 KB
    // remain, and the assertion below pins that the body sent is small while the decoded one is
    // huge.
    const std::string bomb = gzipped(std::string(64 * 1024 * 1024, ' '));
    ASSERT_LT(bomb.size(), 100'000u);
    auto coded = [](std::string body, const char* coding) {
        return fakes::ScriptedResponse::text(200, std::move(body),
                                             {{"Content-Type", "text/html"}, {"Content-Encoding", coding}});
    };
    server.setDefault("/gzip", coded(gzipped(page), "gzip"));
    server.setDefault("/bomb", coded(bomb, "gzip"));
    // Thirty bytes hold the ten-byte gzip header and the start of the data, so decoding begins
    // normally and then runs out before the trailer.
    server.setDefault("/cut", coded(gzipped(page).substr(0, 30), "gzip"));
    server.setDefault("/brotli", coded("\x1b\x03\x00", "br"));
    // The identity coding means no coding at all, so this body has to give the same text as the
    // gzipped one.
    server.setDefault("/plain", coded(page, "identity"));

    FetchedPage decoded = capture(server.baseUrl() + "/gzip");
    EXPECT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.text, "Hello from a gzipped page");
    EXPECT_EQ(capture(server.baseUrl() + "/plain").text, "Hello from a gzipped page");
    // These are beginnings of messages, since the size reported for the inflated body is not
    // fixed.
    const std::pair<const char*, const char*> refused[] = {
        {"/bomb", "body too large ("},
        {"/cut", "the page's compressed body ended early"},
        {"/brotli", "unsupported content encoding (br)"},
    };
    for (const auto& [path, error] : refused) {
        FetchedPage failed = capture(server.baseUrl() + path);
        EXPECT_FALSE(failed.ok) << path;
        EXPECT_EQ(failed.error.rfind(error, 0), 0u) << path << ": " << failed.error;
        EXPECT_TRUE(failed.text.empty()) << path;
    }
}

TEST(PageFetcher, APublicGuardRefusesLoopbackBeforeAnyRequest)
{
    fakes::FakeWeb web;
    // The default configuration brings its own guard. The empty visit list matters as much as the
    // error: the refusal has to come before a request reaches the server.
    FetchedPage page = capture(web.baseUrl() + "/articles/alpha", {}, PageFetcherConfig{});
    EXPECT_EQ(page.error, PRIVATE_ADDRESS_ERROR);
    EXPECT_TRUE(web.visits().empty());
}

TEST(PageFetcher, AnAddressThatChangesAfterTheCheckIsNotDialled)
{
    // The name is allowed when it is checked and refused when it is connected to, as a
    // resolver answering a public address first and a private one next would make it.
    fakes::FakeWeb web;
    PageFetcherConfig config;
    // The config is passed by value, and the guard is copied with it. The shared pointer lets all
    // copies count on one number; a plain int in the lambda would start again from 0 in each copy.
    auto checks = std::make_shared<int>(0);
    // The first call increments the count to 1 and allows the address; the second makes it 2 and
    // refuses, as do all later ones.
    config.guard = [checks](const asio::ip::address&) { return ++*checks == 1; };
    FetchedPage page = capture(web.baseUrl() + "/articles/alpha", {}, config);
    EXPECT_FALSE(page.error.empty());
    EXPECT_TRUE(web.visits().empty());
}

TEST(PageFetcher, ARedirectChainEndsOnItsPageWithTextTitleAndLinks)
{
    fakes::FakeWeb web;
    FetchedPage page = capture(web.baseUrl() + "/redirect/1");
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.finalUrl, web.baseUrl() + "/articles/gamma");
    EXPECT_EQ(page.title, fakes::GAMMA_TITLE);
    EXPECT_EQ(page.metaDescription, std::string(fakes::GAMMA_TITLE) + " in short");
    // The canonical address is handed over as the page writes it, relative and with its capital
    // letter, not resolved against the final address.
    EXPECT_EQ(page.canonicalUrl, "/canonical/Gamma");
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_NE(page.text.find("preheated dutch oven"), std::string::npos);
    EXPECT_EQ(page.text.find("Menu links"), std::string::npos);
    // The visits include the redirect steps, so every hop has to carry the user agent and not just
    // the last request.
    for (const auto& visit : web.visits())
        EXPECT_EQ(visit.userAgent, WEB_USER_AGENT);
}

TEST(PageFetcher, APdfAddressIsReadAsPdfWhateverItsType)
{
    fakes::FakeWeb web;
    // A query follows the suffix, so looking only at the last characters of the address would miss
    // it.
    FetchedPage page = capture(web.baseUrl() + "/docs/report.pdf?download=1");
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.text, "Sourdough fermentation report");
    EXPECT_TRUE(page.title.empty());
    EXPECT_TRUE(page.links.empty());
}

TEST(PageFetcher, APdfIsReadOnlyInTheSandboxedWorker)
{
    fakes::FakeWeb web;
    // Without the sandbox, or past the worker's time, the PDF reads as empty: it is never parsed here.
    PageFetcherConfig noSandbox = loopbackConfig();
    // With no program at this path the sandbox cannot start, and the capture has to fail instead
    // of falling back to reading the PDF in this process.
    noSandbox.documents.bubblewrap = "/nonexistent/bwrap";
    PageFetcherConfig hurried = loopbackConfig();
    hurried.documents.jobTimeout = 0ms;
    for (const auto& config : {noSandbox, hurried}) {
        FetchedPage page = capture(web.baseUrl() + "/docs/report.pdf", {}, config);
        EXPECT_FALSE(page.ok);
        EXPECT_EQ(page.error, "pdf extraction empty");
        EXPECT_TRUE(page.text.empty());
    }
}

TEST(PageFetcher, HostileMarkupReachesTheCallerAsTextOnly)
{
    fakes::FakeWeb web;
    FetchedPage page = capture(web.baseUrl() + "/hostile");
    ASSERT_TRUE(page.ok) << page.error;
    // The title holds a bare ampersand and a bare angle bracket: fields are plain text with
    // entities decoded, so a caller that puts them into HTML has to escape them.
    EXPECT_EQ(page.title, "Tom & Jerry <3");
    EXPECT_EQ(page.text.find("alert"), std::string::npos);
    EXPECT_EQ(page.text.find("<img"), std::string::npos);
    EXPECT_NE(page.text.find("Fish & chips"), std::string::npos);
    ASSERT_EQ(page.links.size(), 1u);
    EXPECT_EQ(page.links[0].anchorText, "Beta");
}

TEST(PageFetcher, RobotsRulesAreReadOncePerOriginAndHonoured)
{
    fakes::FakeWeb web;
    const std::string base = web.baseUrl();
    auto [privatePage, articlePage] =
        fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<std::pair<FetchedPage, FetchedPage>> {
            // Both captures share this fetcher and this cache. The options hold only a pointer to
            // the cache, so it has to live until the second capture has ended, which the
            // coroutine's frame ensures.
            PageFetcher fetcher(executor, loopbackConfig());
            RobotsCache robots;
            CaptureOptions options{15s, nullptr, true, &robots};
            FetchedPage first = co_await fetcher.fetchPage(base + "/private/notes", options);
            FetchedPage second = co_await fetcher.fetchPage(base + "/articles/beta", options);
            co_return std::pair{first, second};
        });
    EXPECT_EQ(privatePage.error, "disallowed by robots.txt");
    EXPECT_TRUE(articlePage.ok) << articlePage.error;
    EXPECT_EQ(web.visitsOf("/robots.txt").size(), 1u);
    EXPECT_TRUE(web.visitsOf("/private/notes").empty());
}

TEST(PageFetcher, CapturesOfOneHostNeverOverlapAndKeepTheirGap)
{
    fakes::FakeWeb web({.articleDelay = 200ms});
    const std::string base = web.baseUrl();
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        auto fetcher = std::make_shared<PageFetcher>(executor, loopbackConfig());
        // Each completion handler holds its own share of the counter, so the counter stays valid
        // even if the wait below gives up first.
        auto remaining = std::make_shared<int>(3);
        for (const char* path : {"/articles/alpha", "/articles/beta", "/articles/gamma"})
            asio::co_spawn(executor, fetcher->fetchPage(base + path, {}), [remaining](std::exception_ptr, FetchedPage page) {
                EXPECT_TRUE(page.ok) << page.error;
                --*remaining;
            });
        asio::steady_timer ticker(executor);
        // The wait gives the executor back to the captures between looks. It lasts at most 200
        // turns of 50 ms, about 10 s, while the three captures need about 1.6 s: three answers of
        // 200 ms and two gaps of 500 ms.
        for (int i = 0; i < 200 && *remaining > 0; ++i) {
            ticker.expires_after(50ms);
            co_await ticker.async_wait(asio::use_awaitable);
        }
        EXPECT_EQ(*remaining, 0);
    });
    auto visits = web.visits();
    // With default options no robots.txt is asked for, so the three articles are the only visits.
    ASSERT_EQ(visits.size(), 3u);
    // Each capture waited for the one before (200 ms to answer) and then the 500 ms gap.
    for (size_t i = 1; i < visits.size(); ++i)
        EXPECT_GE(visits[i].arrived - visits[i - 1].arrived, 700ms);
}

TEST(PageFetcher, ACancelledCaptureEndsAsTimeoutWithoutARequest)
{
    fakes::FakeWeb web;
    auto cancelled = CancelSource::create();
    cancelled->cancel();
    FetchedPage page = capture(web.baseUrl() + "/articles/alpha", CaptureOptions{15s, cancelled});
    // Cancelling reports the same error as running out of time, so a caller cannot tell the two
    // apart by the text. The fifteen seconds allowed here rule out a real timeout.
    EXPECT_EQ(page.error, TIMEOUT_ERROR);
    EXPECT_TRUE(web.visits().empty());
}

} // namespace
} // namespace zornes::tools::web
