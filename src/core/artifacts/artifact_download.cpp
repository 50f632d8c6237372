#include "core/artifacts/artifact_download.hpp"

#include "core/artifacts/artifact_bundle.hpp"
#include "core/artifacts/html_content.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <set>

namespace zornes::artifacts {
namespace {

namespace asio = boost::asio;

/// At most this many includes are fetched; the rest are left as absolute URLs.
constexpr std::size_t MAX_ASSETS = 64;

AssetResponse failedFetch(const char* message)
{
    AssetResponse response;
    response.reason = *message ? message : "fetch failed";
    return response;
}

asio::awaitable<AssetResponse> fetchSafely(AssetFetcher fetch, std::string url)
{
    try {
        co_return co_await fetch(std::move(url));
    } catch (const std::exception& e) {
        co_return failedFetch(e.what());
    }
}

DownloadFile singleFile(std::string fileName, std::string format, std::string bytes)
{
    DownloadFile file;
    file.fileName = std::move(fileName);
    file.format = std::move(format);
    file.bytes = std::move(bytes);
    return file;
}

/// The includes beyond the limit, left as absolute URLs; `assets` keeps the first ones.
std::vector<SkippedAsset> takeOverflow(std::vector<AssetRef>& assets)
{
    std::vector<SkippedAsset> overflow;
    for (std::size_t i = MAX_ASSETS; i < assets.size(); ++i)
        overflow.push_back({assets[i], "too many includes"});
    if (assets.size() > MAX_ASSETS)
        assets.resize(MAX_ASSETS);
    return overflow;
}

/// The zip of the page and the includes that arrived, in arrival order. A plain function: GCC 12
/// mishandles braced temporaries inside coroutines.
DownloadFile assembleBundle(const std::string& name, const std::string& base, const std::string& page,
                            const std::vector<AssetRef>& assets, std::vector<SkippedAsset> overflow,
                            const std::vector<std::size_t>& order, const std::vector<std::exception_ptr>& failures,
                            std::vector<AssetResponse>& responses, long long nowMillis)
{
    // Paths are given in the order the responses arrived.
    std::vector<PackedAsset> packed;
    std::set<std::string> taken;
    std::vector<SkippedAsset> failed;
    for (std::size_t index : order) {
        AssetResponse& response = responses[index];
        if (failures[index] || !response.ok) {
            failed.push_back({assets[index], failures[index] ? "fetch failed" : response.reason});
            continue;
        }
        std::string path = assignLocalPath(assets[index], taken);
        packed.push_back({assets[index], std::move(path), std::move(response.bytes)});
    }
    // Skipped includes are listed in page order.
    std::vector<SkippedAsset> skipped;
    for (const auto& asset : assets)
        for (auto& failure : failed)
            if (failure.ref == asset)
                skipped.push_back(failure);
    skipped.insert(skipped.end(), overflow.begin(), overflow.end());

    std::vector<std::pair<std::string, std::string>> entries{{"index.html", rewriteReferences(page, packed)}};
    for (const auto& asset : packed)
        entries.emplace_back(asset.path, asset.bytes);
    entries.emplace_back("MANIFEST.txt", manifestText(name, isoTime(nowMillis), packed, skipped));

    DownloadFile file{base + ".zip", "html-zip", static_cast<int>(packed.size()), {}, zipArchive(entries)};
    for (const auto& asset : skipped)
        file.skipped.push_back(asset.ref.url);
    return file;
}

} // namespace

asio::awaitable<DownloadFile> buildDownload(std::string name, std::string type, std::string content,
                                            AssetFetcher fetch, long long nowMillis)
{
    const std::string base = downloadBaseName(name);
    if (type != "html" && !isHtmlContent(content)) {
        std::string extension = plainExtension(type);
        co_return singleFile(base + "." + extension, extension, std::move(content));
    }
    std::string page = downloadPageDocument(content, name);
    std::vector<AssetRef> assets = scanAssets(page);
    if (assets.empty())
        co_return singleFile(base + ".html", "html", std::move(page));

    std::vector<SkippedAsset> overflow = takeOverflow(assets);
    auto executor = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(executor, fetchSafely(fetch, {}), asio::deferred));
    std::vector<Op> fetches;
    for (const auto& asset : assets)
        fetches.push_back(asio::co_spawn(executor, fetchSafely(fetch, asset.url), asio::deferred));
    auto outcome = co_await asio::experimental::make_parallel_group(std::move(fetches))
                       .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);

    co_return assembleBundle(name, base, page, assets, std::move(overflow), std::get<0>(outcome), std::get<1>(outcome),
                             std::get<2>(outcome), nowMillis);
}

} // namespace zornes::artifacts
