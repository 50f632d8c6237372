/*
 * Decides what file an artifact becomes and builds it. planDownload makes that choice without any
 * network, and both downloadName and buildDownload go through it, so the announced name matches
 * the built file. Plain text and pages without includes go straight to saveSingle. Other pages
 * have their includes fetched together under one shared byte budget, and assembleBundle then packs
 * the results on the worker. State that crosses to the worker is held by shared pointers, so it
 * outlives the hop between threads.
 */
#include "core/artifacts/artifact_download.hpp"

#include "core/artifacts/artifact_bundle.hpp"
#include "core/artifacts/download_writer.hpp"
#include "core/artifacts/html_content.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <set>

namespace zornes::artifacts {
namespace {

namespace asio = boost::asio;

/// At most this many includes are fetched; the rest are left as absolute URLs.
constexpr std::size_t MAX_ASSETS = 64;

// An exception may carry an empty message; the fallback keeps the manifest from showing an empty
// reason.
AssetResponse failedFetch(const char* message)
{
    AssetResponse response;
    response.reason = *message ? message : "fetch failed";
    return response;
}

// The parameters are taken by value because the coroutine starts after the expression that created
// it has ended. Standard exceptions become a failed response here; anything else thrown reaches
// assembleBundle as an exception pointer.
asio::awaitable<AssetResponse> fetchSafely(AssetFetcher fetch, std::string url, std::shared_ptr<IncludeBudget> budget)
{
    IncludeAllowance allowance(*budget);
    AssetResponse response;
    try {
        response = co_await fetch(std::move(url), allowance);
    } catch (const std::exception& e) {
        co_return failedFetch(e.what());
    }
    if (!response.ok)
        co_return response;
    // Held as the bytes arrive, so the first to arrive are the ones kept.
    if (!allowance.hold(response.bytes.size())) {
        // A fresh response, so the refused bytes are not passed on with the reason.
        AssetResponse over;
        over.reason = allowance.refusal();
        co_return over;
    }
    // Reached only by an accepted include; failed and refused ones have returned already.
    allowance.keep();
    co_return response;
}

/// What the artifact becomes before anything is fetched.
struct DownloadPlan {
    // Without an extension; the callers add ".html", ".zip" or the plain one.
    std::string base;
    /// Set for a plain-text file.
    std::string plainExtension;
    // This and `assets` stay empty when `plainExtension` is set.
    std::string page;
    std::vector<AssetRef> assets;
};

DownloadPlan planDownload(const std::string& name, const std::string& type, const std::string& content)
{
    DownloadPlan plan{downloadBaseName(name), {}, {}, {}};
    // Content recognised as HTML is treated as a page whatever its type says, so the plain branch
    // needs both tests to fail.
    if (type != "html" && !isHtmlContent(content)) {
        plan.plainExtension = plainExtension(type);
        return plan;
    }
    plan.page = downloadPageDocument(content, name);
    // The built page is scanned, not the raw content, because this is the text whose references
    // are rewritten later.
    plan.assets = scanAssets(plan.page);
    return plan;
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
    // With 70 includes, indexes 64 to 69 are reported as skipped. They must be copied out before
    // the resize drops them.
    for (std::size_t i = MAX_ASSETS; i < assets.size(); ++i)
        overflow.push_back({assets[i], "too many includes"});
    if (assets.size() > MAX_ASSETS)
        assets.resize(MAX_ASSETS);
    return overflow;
}

/// The file of a text or a page: kept, or written at `writeTo` on the worker.
asio::awaitable<DownloadFile> saveSingle(DownloadFile file, std::filesystem::path writeTo, core::WorkerPool& worker)
{
    // Without a target the bytes stay in the result for the caller.
    if (writeTo.empty())
        co_return file;
    auto written = std::make_shared<DownloadFile>(std::move(file));
    auto writing = worker.run([written, writeTo] {
        writeDownloadFile(writeTo, written->bytes);
        // Releases the text once it is on disk; callers expect `bytes` to be empty when a target
        // was given.
        written->bytes = std::string();
        return true;
    });
    co_await std::move(writing);
    co_return std::move(*written);
}

/// The zip of the page and the includes that arrived, in arrival order, kept or written at `writeTo`.
/// A plain function: GCC 12 mishandles braced temporaries inside coroutines.
DownloadFile assembleBundle(const std::string& name, const std::string& base, const std::string& page,
                            const std::vector<AssetRef>& assets, std::vector<SkippedAsset> overflow,
                            const std::vector<std::size_t>& order, const std::vector<std::exception_ptr>& failures,
                            std::vector<AssetResponse>& responses, long long nowMillis,
                            const std::filesystem::path& writeTo)
{
    // Paths are given in the order the responses arrived.
    std::vector<PackedAsset> packed;
    std::set<std::string> taken;
    std::vector<SkippedAsset> failed;
    // `order` lists asset indexes by completion. If assets 0 and 2 are both stylesheets named
    // "site.css" and 2 arrives first, 2 gets "styles/site.css" and 0 gets "styles/site-1.css".
    for (std::size_t index : order) {
        AssetResponse& response = responses[index];
        // `failures` and `responses` share the indexes of `assets`. A fetch that threw has no
        // usable response, so its exception is tested first.
        if (failures[index] || !response.ok) {
            failed.push_back({assets[index], failures[index] ? "fetch failed" : response.reason});
            continue;
        }
        // Only includes that arrived take a path, so failed ones leave no gaps in the numbering.
        std::string path = assignLocalPath(assets[index], taken);
        packed.push_back({assets[index], std::move(path), std::move(response.bytes)});
    }
    // Skipped includes are listed in page order.
    std::vector<SkippedAsset> skipped;
    // scanAssets lists a tag and URL pair once, so a failure matches a single asset and is not
    // repeated.
    for (const auto& asset : assets)
        for (auto& failure : failed)
            if (failure.ref == asset)
                skipped.push_back(failure);
    skipped.insert(skipped.end(), overflow.begin(), overflow.end());

    // The entries are views of the includes' bytes, never copies.
    const std::string index = rewriteReferences(page, packed);
    const std::string manifest = manifestText(name, isoTime(nowMillis), packed, skipped);
    // `index`, `manifest` and `packed` must stay alive and unchanged until the zip is written. The
    // includes sit in subfolders, so their paths cannot collide with the two top-level files.
    ZipEntries entries{{"index.html", index}};
    for (const auto& asset : packed)
        entries.emplace_back(asset.path, asset.bytes);
    entries.emplace_back("MANIFEST.txt", manifest);

    DownloadFile file{base + ".zip", "html-zip", static_cast<int>(packed.size()), {}, {}};
    if (writeTo.empty()) {
        file.bytes = zipArchive(entries);
    } else {
        DownloadWriter out(writeTo);
        writeZip(entries, [&out](std::string_view bytes) { out.append(bytes); });
        // Reached only when the whole zip was written; an exception from writeZip skips it.
        out.finish();
    }
    // The result carries just the URLs; the reasons are found in the manifest.
    for (const auto& asset : skipped)
        file.skipped.push_back(asset.ref.url);
    return file;
}

} // namespace

DownloadName downloadName(const std::string& name, const std::string& type, const std::string& content)
{
    DownloadPlan plan = planDownload(name, type, content);
    if (!plan.plainExtension.empty())
        return {plan.base + "." + plan.plainExtension, plan.plainExtension};
    if (plan.assets.empty())
        return {plan.base + ".html", "html"};
    // The zip is chosen by what the page refers to, not by what can be fetched: a page whose
    // includes all fail is still a zip.
    return {plan.base + ".zip", "html-zip"};
}

asio::awaitable<DownloadFile> buildDownload(std::string name, std::string type, std::string content,
                                            AssetFetcher fetch, long long nowMillis, core::WorkerPool& worker,
                                            std::filesystem::path writeTo, std::size_t includeBytesMax)
{
    // Shared because the worker's task reads the plan too.
    auto plan = std::make_shared<DownloadPlan>(planDownload(name, type, content));
    if (!plan->plainExtension.empty() || plan->assets.empty()) {
        DownloadFile single = plan->plainExtension.empty()
                                  ? singleFile(plan->base + ".html", "html", std::move(plan->page))
                                  : singleFile(plan->base + "." + plan->plainExtension, plan->plainExtension,
                                               std::move(content));
        auto saving = saveSingle(std::move(single), std::move(writeTo), worker);
        co_return co_await std::move(saving);
    }

    std::vector<SkippedAsset> overflow = takeOverflow(plan->assets);
    // One budget for the whole bundle, so the limit applies to the sum of the includes and not to
    // one alone.
    auto budget = std::make_shared<IncludeBudget>(IncludeBudget{0, includeBytesMax});
    auto executor = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(executor, fetchSafely(fetch, {}, budget), asio::deferred));
    std::vector<Op> fetches;
    // Deferred operations do nothing until the group below starts them, so the fetches run
    // concurrently.
    for (const auto& asset : plan->assets)
        fetches.push_back(asio::co_spawn(executor, fetchSafely(fetch, asset.url, budget), asio::deferred));
    // Waiting for all means one failure does not cancel the others. The outcome is a tuple of
    // completion order, exceptions and responses, in the order assembleBundle takes them.
    auto outcome = co_await asio::experimental::make_parallel_group(std::move(fetches))
                       .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);

    // Rewriting the page, zipping and writing run on the worker.
    auto fetched = std::make_shared<decltype(outcome)>(std::move(outcome));
    // `mutable` lets the task move `overflow` out of its capture.
    auto zipping = worker.run([plan, fetched, overflow = std::move(overflow), name, nowMillis, writeTo]() mutable {
        return assembleBundle(name, plan->base, plan->page, plan->assets, std::move(overflow), std::get<0>(*fetched),
                              std::get<1>(*fetched), std::get<2>(*fetched), nowMillis, writeTo);
    });
    DownloadFile file = co_await std::move(zipping);
    co_return file;
}

} // namespace zornes::artifacts
