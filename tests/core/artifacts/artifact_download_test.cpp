#include "core/artifacts/artifact_download.hpp"
#include "core/artifacts/artifact_methods.hpp"
#include "core/artifacts/asset_fetcher.hpp"

#include "core/net/http_client.hpp"
#include "core/tools/web/page_fetcher.hpp"
#include "fakes/fake_provider.hpp"
#include "fakes/run_async.hpp"
#include "fakes/test_certificate.hpp"

#include <archive.h>
#include <cstdlib>
#include <archive_entry.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace zornes::artifacts {
namespace {

namespace asio = boost::asio;
using fakes::FakeProvider;
using fakes::ScriptedResponse;
using namespace std::chrono_literals;

constexpr long long NOW = 1765821600000;
const fakes::Headers ALLOW_ANY{{"Access-Control-Allow-Origin", "*"}};

/// The zip's entries by path, in archive order.
std::vector<std::pair<std::string, std::string>> unzip(const std::string& bytes)
{
    std::vector<std::pair<std::string, std::string>> entries;
    struct archive* zip = archive_read_new();
    archive_read_support_format_zip(zip);
    EXPECT_EQ(archive_read_open_memory(zip, bytes.data(), bytes.size()), ARCHIVE_OK);
    struct archive_entry* entry = nullptr;
    while (archive_read_next_header(zip, &entry) == ARCHIVE_OK) {
        std::string data(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
        archive_read_data(zip, data.data(), data.size());
        entries.emplace_back(archive_entry_pathname(entry), data);
    }
    archive_read_free(zip);
    return entries;
}

DownloadFile download(std::string name, std::string type, std::string content, AssetFetchPolicy policy,
                      std::size_t includeBytesMax = BUNDLE_INCLUDE_BYTES_MAX, std::filesystem::path writeTo = {})
{
    core::WorkerPool worker;
    return fakes::runAsync([&](auto executor) -> asio::awaitable<DownloadFile> {
        net::HttpClient http(executor);
        AssetFetcher fetch = httpAssetFetcher(http, policy);
        DownloadFile file =
            co_await buildDownload(name, type, content, std::move(fetch), NOW, worker, writeTo, includeBytesMax);
        co_return file;
    });
}

DownloadFile download(std::string name, std::string type, std::string content)
{
    return download(std::move(name), std::move(type), std::move(content), {"zornes://app", tools::web::publicAndLoopback()});
}

TEST(ArtifactDownload, TextArtifactsAreOneFileByType)
{
    struct Case {
        const char* type;
        const char* content;
        const char* fileName;
        const char* format;
    };
    const Case cases[] = {
        {"json", "{\"a\":1}", "Data.json", "json"},
        {"code", "int main() {}", "Data.txt", "txt"},
        {"markdown", "# Notes", "Data.md", "md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        DownloadFile file = download("Data", c.type, c.content);
        EXPECT_EQ(file.fileName, c.fileName);
        EXPECT_EQ(file.format, c.format);
        EXPECT_EQ(file.bytes, c.content);
        EXPECT_EQ(file.downloaded, 0);
    }
}

TEST(ArtifactDownload, AnHtmlFragmentWithoutIncludesIsOnePageTitledWithTheName)
{
    DownloadFile file = download("Menu card", "md", "<div><img src=\"/local.png\"></div>");
    EXPECT_EQ(file.fileName, "Menu_card.html");
    EXPECT_EQ(file.format, "html");
    EXPECT_NE(file.bytes.find("<title>Menu card</title>"), std::string::npos);
    EXPECT_EQ(file.bytes.find("MANIFEST"), std::string::npos);
}

TEST(ArtifactDownload, BundlesIncludesInArrivalOrderAndSkipsRefusedOnes)
{
    FakeProvider assets;
    ScriptedResponse slowLogo = ScriptedResponse::text(200, "PNG-X", ALLOW_ANY);
    slowLogo.statusDelay = 400ms;
    assets.enqueue("/x/logo.png", slowLogo);
    assets.enqueue("/y/logo.png", ScriptedResponse::text(200, "PNG-Y", ALLOW_ANY));
    assets.enqueue("/site.css", ScriptedResponse::text(200, "body{}", {}));
    assets.enqueue("/app.js", ScriptedResponse::text(404, "gone", ALLOW_ANY));
    const std::string base = assets.baseUrl();
    std::string page = "<!doctype html><html><head><link rel=\"stylesheet\" href=\"" + base + "/site.css\">"
                       "<script src=\"" + base + "/app.js\"></script></head><body>"
                       "<img src=\"" + base + "/x/logo.png\"><img src='" + base + "/y/logo.png'></body></html>";

    DownloadFile file = download("Landing", "html", page);
    EXPECT_EQ(file.fileName, "Landing.zip");
    EXPECT_EQ(file.format, "html-zip");
    EXPECT_EQ(file.downloaded, 2);
    EXPECT_EQ(file.skipped, (std::vector<std::string>{base + "/site.css", base + "/app.js"}));

    auto entries = unzip(file.bytes);
    std::map<std::string, std::string> byPath(entries.begin(), entries.end());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.front().first, "index.html");
    EXPECT_EQ(entries.back().first, "MANIFEST.txt");
    // The second logo answered first, so it took the plain name.
    EXPECT_EQ(byPath["images/logo.png"], "PNG-Y");
    EXPECT_EQ(byPath["images/logo-1.png"], "PNG-X");
    const std::string& index = byPath["index.html"];
    EXPECT_NE(index.find("<img src=\"images/logo-1.png\"><img src='images/logo.png'>"), std::string::npos) << index;
    EXPECT_NE(index.find("href=\"" + base + "/site.css\""), std::string::npos);
    const std::string& manifest = byPath["MANIFEST.txt"];
    EXPECT_NE(manifest.find("Bundled assets (2):\n  images/logo.png  ←  " + base + "/y/logo.png\n  images/logo-1.png  ←  " +
                            base + "/x/logo.png\n"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("Skipped (2) — left as absolute URLs in index.html:\n  [link] " + base +
                            "/site.css  (CORS: the server does not allow this page's origin)\n  [script] " + base +
                            "/app.js  (HTTP 404)"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("Generated: 2025-12-15T18:00:00.000Z"), std::string::npos);
    // Each include was asked for with the page's origin.
    for (const auto& request : assets.requests())
        EXPECT_EQ(request.header("origin").value_or(""), "zornes://app");
}

/// The developers' loopback switch set to `value` (unset when null) for the scope.
class LoopbackSwitch {
public:
    explicit LoopbackSwitch(const char* value)
    {
        if (value)
            ::setenv(tools::web::ALLOW_LOOPBACK_ENV, value, 1);
        else
            ::unsetenv(tools::web::ALLOW_LOOPBACK_ENV);
    }
    ~LoopbackSwitch() { ::unsetenv(tools::web::ALLOW_LOOPBACK_ENV); }
    LoopbackSwitch(const LoopbackSwitch&) = delete;
    LoopbackSwitch& operator=(const LoopbackSwitch&) = delete;
};

TEST(ArtifactDownload, ABundleIsZippedStraightIntoTheGrantedFile)
{
    const auto folder = std::filesystem::temp_directory_path() / "zornes-bundle-written";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    struct Case {
        const char* label;
        std::filesystem::path target;
        bool written;
    };
    const Case cases[] = {
        {"granted file", folder / "Landing.zip", true},
        {"its folder is gone", folder / "gone" / "Landing.zip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeProvider assets;
        assets.enqueue("/logo.png", ScriptedResponse::text(200, "PNG-BYTES", ALLOW_ANY));
        std::string page = "<!doctype html><img src=\"" + assets.baseUrl() + "/logo.png\">";
        AssetFetchPolicy policy{"zornes://app", tools::web::publicAndLoopback()};
        if (!c.written) {
            try {
                download("Landing", "html", page, policy, BUNDLE_INCLUDE_BYTES_MAX, c.target);
                ADD_FAILURE() << "the write did not fail";
            } catch (const CoreError& e) {
                EXPECT_EQ(e.code(), "write_failed");
                EXPECT_NE(std::string(e.what()).find(c.target.string()), std::string::npos) << e.what();
            }
            continue;
        }
        DownloadFile file = download("Landing", "html", page, policy, BUNDLE_INCLUDE_BYTES_MAX, c.target);
        EXPECT_EQ(file.format, "html-zip");
        EXPECT_EQ(file.downloaded, 1);
        EXPECT_TRUE(file.bytes.empty());
        std::ifstream in(c.target, std::ios::binary);
        auto entries = unzip(std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].first, "index.html");
        EXPECT_NE(entries[0].second.find("<img src=\"images/logo.png\">"), std::string::npos) << entries[0].second;
        EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"images/logo.png", "PNG-BYTES"}));
        EXPECT_EQ(entries[2].first, "MANIFEST.txt");
    }
}

TEST(ArtifactDownload, LoopbackIncludesAreFetchedOnlyUnderTheDevelopersSwitchAndPrivateOnesNever)
{
    struct Case {
        const char* label;
        const char* switchValue;
        bool loopbackFetched;
    };
    const Case cases[] = {
        {"switch unset", nullptr, false},
        {"switch on", "1", true},
        {"switch set to something else", "yes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeProvider assets;
        assets.enqueue("/by-address.png", ScriptedResponse::text(200, "PNG-A", ALLOW_ANY));
        assets.enqueue("/by-name.png", ScriptedResponse::text(200, "PNG-N", ALLOW_ANY));
        const std::string byName = "http://localhost:" + std::to_string(assets.port()) + "/by-name.png";
        std::string page = "<!doctype html><img src=\"" + assets.baseUrl() + "/by-address.png\"><img src=\"" + byName +
                           "\"><img src=\"http://10.1.2.3/a.png\">";
        AssetFetchPolicy policy;
        {
            LoopbackSwitch loopback(c.switchValue);
            policy = {"zornes://app", tools::web::fetcherConfigFromEnvironment().guard};
        }
        DownloadFile file = download("p", "html", page, policy);

        EXPECT_EQ(file.downloaded, c.loopbackFetched ? 2 : 0);
        EXPECT_EQ(assets.requests().size(), c.loopbackFetched ? 2u : 0u);
        std::vector<std::string> skipped{"http://10.1.2.3/a.png"};
        if (!c.loopbackFetched)
            skipped.insert(skipped.begin(), {assets.baseUrl() + "/by-address.png", byName});
        EXPECT_EQ(file.skipped, skipped);
        auto entries = unzip(file.bytes);
        ASSERT_FALSE(entries.empty());
        EXPECT_NE(entries.back().second.find("[img] http://10.1.2.3/a.png  (refused: local or private address)"),
                  std::string::npos)
            << entries.back().second;
    }
}

TEST(ArtifactDownload, IncludesThatArrivePastTheBundlesLimitAreSkipped)
{
    FakeProvider assets;
    ScriptedResponse late = ScriptedResponse::text(200, std::string(10, 'c'), ALLOW_ANY);
    late.statusDelay = 300ms;
    assets.enqueue("/a.png", ScriptedResponse::text(200, std::string(10, 'a'), ALLOW_ANY));
    assets.enqueue("/b.png", ScriptedResponse::text(200, std::string(10, 'b'), ALLOW_ANY));
    assets.enqueue("/c.png", late);
    const std::string base = assets.baseUrl();
    std::string page = "<!doctype html><img src=\"" + base + "/c.png\"><img src=\"" + base + "/a.png\"><img src=\"" +
                       base + "/b.png\">";
    DownloadFile file = download("p", "html", page, {"zornes://app", tools::web::publicAndLoopback()}, 25);
    EXPECT_EQ(file.downloaded, 2);
    EXPECT_EQ(file.skipped, (std::vector<std::string>{base + "/c.png"}));
    auto entries = unzip(file.bytes);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.back().first, "MANIFEST.txt");
    EXPECT_NE(entries.back().second.find("[img] " + base + "/c.png  (the bundle's includes would pass 25 bytes)"),
              std::string::npos)
        << entries.back().second;
}

/// The manifest line of a skipped image include.
std::string skippedLine(const DownloadFile& file, const std::string& url)
{
    auto entries = unzip(file.bytes);
    if (entries.empty())
        return "no zip";
    const std::string& manifest = entries.back().second;
    auto at = manifest.find("[img] " + url + "  (");
    return at == std::string::npos ? manifest : manifest.substr(at, manifest.find('\n', at) - at);
}

TEST(ArtifactDownload, TheBundlesTotalIsHeldWhileIncludesAreRead)
{
    FakeProvider assets;
    assets.enqueue("/small.png", ScriptedResponse::text(200, std::string(10, 's'), ALLOW_ANY));
    // Declares more than the whole bundle may hold.
    assets.enqueue("/declared.png", ScriptedResponse::text(200, std::string(1000, 'd'), ALLOW_ANY));
    // Never ends: only a limit held while it is read stops it.
    ScriptedResponse endless;
    endless.headers = ALLOW_ANY;
    endless.framing = fakes::Framing::Chunked;
    endless.statusDelay = 300ms;
    endless.repeated = fakes::RepeatedChunk{std::string(8, 'e'), fakes::ENDLESS, 5ms};
    assets.enqueue("/endless.png", endless);
    const std::string base = assets.baseUrl();
    std::string page = "<!doctype html><img src=\"" + base + "/endless.png\"><img src=\"" + base +
                       "/declared.png\"><img src=\"" + base + "/small.png\">";
    DownloadFile file = download("p", "html", page, {"zornes://app", tools::web::publicAndLoopback()}, 25);
    EXPECT_EQ(file.downloaded, 1);
    EXPECT_EQ(file.skipped, (std::vector<std::string>{base + "/endless.png", base + "/declared.png"}));
    for (const char* path : {"/endless.png", "/declared.png"})
        EXPECT_EQ(skippedLine(file, base + path), "[img] " + base + path + "  (the bundle's includes would pass 25 bytes)");
}

TEST(ArtifactDownload, TheGuardsNameLookupEndsAtItsDeadline)
{
    bool lookupEnded = false;
    AssetFetchPolicy policy{"zornes://app", tools::web::publicAndLoopback()};
    policy.lookupDeadline = 50ms;
    policy.lookup = [&lookupEnded](std::string, std::string) -> asio::awaitable<std::vector<asio::ip::address>> {
        asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        boost::system::error_code ended;
        co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ended));
        lookupEnded = ended == asio::error::operation_aborted;
        co_return std::vector<asio::ip::address>{};
    };
    const std::string url = "http://never-answers.example/a.png";
    DownloadFile file = download("p", "html", "<!doctype html><img src=\"" + url + "\">", policy);
    EXPECT_EQ(file.downloaded, 0);
    EXPECT_EQ(file.skipped, std::vector<std::string>{url});
    EXPECT_EQ(skippedLine(file, url), "[img] " + url + "  (the name lookup of never-answers.example took longer than 50 ms)");
    EXPECT_TRUE(lookupEnded);
}

TEST(ArtifactDownload, AFailedNameLookupIsToldAtOnce)
{
    AssetFetchPolicy policy{"zornes://app", tools::web::publicAndLoopback()};
    // A failure never waits for the deadline: it would be told as a slow lookup after it.
    policy.lookupDeadline = 60s;
    policy.lookup = [](std::string, std::string) -> asio::awaitable<std::vector<asio::ip::address>> {
        throw boost::system::system_error(asio::error::host_not_found);
        co_return std::vector<asio::ip::address>{};
    };
    const std::string url = "http://no-such-host.example/a.png";
    DownloadFile file = download("p", "html", "<!doctype html><img src=\"" + url + "\">", policy);
    EXPECT_EQ(file.downloaded, 0);
    EXPECT_EQ(skippedLine(file, url), "[img] " + url + "  (cannot resolve host no-such-host.example)");
}

TEST(ArtifactDownload, ANameIsKnownBeforeAnythingIsFetched)
{
    struct Case {
        const char* type;
        const char* content;
        const char* fileName;
        const char* format;
    };
    const Case cases[] = {
        {"json", "{}", "A_b.json", "json"},
        {"html", "<p>plain</p>", "A_b.html", "html"},
        {"html", "<img src=\"https://example.com/x.png\">", "A_b.zip", "html-zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        DownloadName named = downloadName("A b", c.type, c.content);
        EXPECT_EQ(named.fileName, c.fileName);
        EXPECT_EQ(named.format, c.format);
    }
}

/// "artifacts.bundle" answered by a registry with `services`, on a worker of its own.
Result<Json> callBundle(const Json& params, ArtifactServices services)
{
    core::WorkerPool worker;
    services.sources = Sources::system();
    services.worker = &worker;
    return fakes::runAsync([&](auto) -> asio::awaitable<Result<Json>> {
        core::MethodRegistry methods;
        installArtifactMethods(methods, services);
        Result<Json> result = co_await methods.call("artifacts.bundle", params);
        co_return result;
    });
}

/// Admits `granted` alone for writing.
std::function<std::filesystem::path(const std::filesystem::path&)> admitOnly(std::filesystem::path granted)
{
    return [granted](const std::filesystem::path& path) { return path == granted ? path : std::filesystem::path(); };
}

TEST(ArtifactDownload, TheBundleMethodWritesTheGrantedFileItselfAndSendsNoBase64)
{
    const auto folder = std::filesystem::temp_directory_path() / "zornes-bundle-method";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto granted = folder / "Notes.md";
    struct Case {
        const char* label;
        Json extra;
        const char* error; // empty: answered
    };
    const Case cases[] = {
        {"granted path", Json{{"path", granted.string()}}, ""},
        {"path the dialog never gave", Json{{"path", (folder / "elsewhere.md").string()}}, "forbidden"},
        {"no path", Json::object(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(granted);
        Json params{{"name", "Notes"}, {"type", "md"}, {"content", "# Notes"}};
        params.update(c.extra);
        Result<Json> answer = callBundle(params, {.admitWrite = admitOnly(granted)});
        if (*c.error) {
            ASSERT_TRUE(answer.has_error());
            EXPECT_EQ(answer.error().code, c.error);
            EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere.md"));
            continue;
        }
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        EXPECT_EQ(answer->at("fileName"), "Notes.md");
        if (c.extra.contains("path")) {
            EXPECT_FALSE(answer->contains("base64"));
            EXPECT_EQ(answer->at("written"), true);
            std::ifstream in(granted, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# Notes");
        } else {
            EXPECT_EQ(answer->at("base64"), "IyBOb3Rlcw==");
            EXPECT_FALSE(std::filesystem::exists(granted));
        }
    }
}

TEST(ArtifactDownload, TheBundleMethodWritesABundleWithItsFetchedIncludes)
{
    const auto folder = std::filesystem::temp_directory_path() / "zornes-bundle-method-zip";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto granted = folder / "Landing.zip";
    FakeProvider assets;
    assets.enqueue("/site.css", ScriptedResponse::text(200, "body{}", ALLOW_ANY));
    Json params{{"name", "Landing"},
                {"type", "html"},
                {"content", "<!doctype html><link rel=\"stylesheet\" href=\"" + assets.baseUrl() + "/site.css\">"},
                {"origin", "zornes://app"},
                {"path", granted.string()}};
    Result<Json> answer =
        callBundle(params, {.includeAddresses = tools::web::publicAndLoopback(), .admitWrite = admitOnly(granted)});
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->at("format"), "html-zip");
    EXPECT_EQ(answer->at("downloaded"), 1);
    EXPECT_EQ(answer->at("written"), true);
    std::ifstream in(granted, std::ios::binary);
    auto entries = unzip(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"styles/site.css", "body{}"}));
}

TEST(ArtifactDownload, TheBundleMethodFetchesIncludesWithTheTlsContextItIsGiven)
{
    // A loopback server with a self-signed certificate: only a context that trusts it reads the include.
    const auto certificate = fakes::makeSelfSignedCertificate({}, {"127.0.0.1"});
    auto trusting = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    trusting->add_certificate_authority(asio::buffer(certificate.certificatePem));
    trusting->set_verify_mode(asio::ssl::verify_peer);
    struct Case {
        const char* name;
        std::shared_ptr<asio::ssl::context> tls;
        int downloaded;
    };
    const Case cases[] = {{"the given context", trusting, 1}, {"none given: the system store", nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider assets(certificate);
        assets.enqueue("/site.css", ScriptedResponse::text(200, "body{}", ALLOW_ANY));
        Json params{{"name", "Landing"},
                    {"type", "html"},
                    {"content", "<!doctype html><link rel=\"stylesheet\" href=\"" + assets.baseUrl() + "/site.css\">"},
                    {"origin", "zornes://app"}};
        Result<Json> answer = callBundle(params, {.includeAddresses = tools::web::publicAndLoopback(), .tls = c.tls});
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        EXPECT_EQ(answer->at("downloaded"), c.downloaded);
        EXPECT_EQ(assets.requestCount(), static_cast<std::size_t>(c.downloaded));
    }
}

} // namespace
} // namespace zornes::artifacts
