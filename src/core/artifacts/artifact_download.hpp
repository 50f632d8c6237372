#pragma once
// `buildDownload`: the file one artifact is saved as. A text artifact is one
// UTF-8 file; an HTML artifact is its page, or, when the page has external
// includes, a zip bundle of the page, the includes fetched at once (named in
// the order their responses arrive) and "MANIFEST.txt". A failed include is
// left as its absolute URL and listed as skipped, and so is one that would
// take the includes past their total limit (held as their bytes arrive, so
// the includes read at once never pass it). The zip is made on the worker,
// and written there straight to the file when the caller names one.
// Core thread.

#include "core/artifacts/include_budget.hpp"
#include "core/foundation/worker_pool.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zornes::artifacts {

/// One include's fetch: its bytes, or why it was left out.
struct AssetResponse {
    bool ok = false;
    std::string bytes;
    /// "HTTP 404", the network failure's message, ...
    std::string reason;
};

/// Fetches one absolute URL, holding its bytes in `allowance` as they arrive (what it returns is held at
/// the end in any case); a thrown error counts as a failure with its message.
using AssetFetcher = std::function<boost::asio::awaitable<AssetResponse>(std::string url, IncludeAllowance& allowance)>;

struct DownloadFile {
    std::string fileName;
    /// "md", "json", "txt", "html" or "html-zip".
    std::string format;
    int downloaded = 0;
    std::vector<std::string> skipped;
    std::string bytes;
};

/// The most bytes of includes one bundle holds; an include whose bytes would pass it is skipped.
inline constexpr std::size_t BUNDLE_INCLUDE_BYTES_MAX = 128 * 1024 * 1024;

/// The name and format of the file the artifact is saved as, known before anything is fetched.
struct DownloadName {
    std::string fileName;
    std::string format;
};
DownloadName downloadName(const std::string& name, const std::string& type, const std::string& content);

/// The artifact (name, type, content) as the file it is saved as; `nowMillis` stamps the manifest.
/// With `writeTo` the file is written there on the worker (a bundle as it is zipped) and `bytes` stays
/// empty; a failed write throws CoreError "write_failed".
boost::asio::awaitable<DownloadFile> buildDownload(std::string name, std::string type, std::string content,
                                                   AssetFetcher fetch, long long nowMillis, core::WorkerPool& worker,
                                                   std::filesystem::path writeTo,
                                                   std::size_t includeBytesMax = BUNDLE_INCLUDE_BYTES_MAX);

} // namespace zornes::artifacts
