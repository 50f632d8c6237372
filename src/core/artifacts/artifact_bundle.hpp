#pragma once
// The pieces of a download that need no network: the file's base name, the
// plain-text extension, the external includes of an HTML page, their local
// paths inside the bundle, the page with its packed references rewritten,
// the manifest and the zip itself, made as one string or handed piece by
// piece to a sink (a file). Pure, any thread.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::artifacts {

/// An external include of the page: its tag ("link", "script" or "img") and absolute URL.
struct AssetRef {
    std::string tag;
    std::string url;
    bool operator==(const AssetRef&) const = default;
};

struct PackedAsset {
    AssetRef ref;
    /// Path inside the bundle ("styles/site.css").
    std::string path;
    std::string bytes;
};

struct SkippedAsset {
    AssetRef ref;
    std::string reason;
};

/// The name trimmed, each run of characters other than ASCII letters, digits, ".", "_" and "-" made one
/// "_", cut to 120 characters; "artifact" when nothing is left.
std::string downloadBaseName(std::string_view name);

/// "md" for the types md and markdown, "json" for json, else "txt".
std::string plainExtension(std::string_view type);

/// The page's link hrefs, then script srcs, then img srcs, each in document order, only http(s) URLs,
/// each tag and URL pair once.
std::vector<AssetRef> scanAssets(std::string_view page);

/// The include's path in the bundle: its folder and the last segment of the URL's path (else tag +
/// "-asset"), made safe as a file name and numbered ("-1", "-2", ... before the extension) when taken.
std::string assignLocalPath(const AssetRef& asset, std::set<std::string>& taken);

/// The page with every quoted reference to a packed URL pointing at its local path.
std::string rewriteReferences(std::string page, const std::vector<PackedAsset>& packed);

/// "MANIFEST.txt": what was packed and what was left as an absolute URL.
std::string manifestText(std::string_view artifactName, std::string_view generatedIso,
                         const std::vector<PackedAsset>& packed, const std::vector<SkippedAsset>& skipped);

/// The entries of a zip (path, bytes), in order; the bytes are the caller's.
using ZipEntries = std::vector<std::pair<std::string, std::string_view>>;

/// Takes the archive's bytes as they are made; what it throws ends the archive and is rethrown.
using ZipSink = std::function<void(std::string_view bytes)>;

/// A zip archive of the entries, handed to `sink` as it is made.
void writeZip(const ZipEntries& entries, const ZipSink& sink);

/// The same archive as one string.
std::string zipArchive(const ZipEntries& entries);

/// Unix milliseconds as ISO 8601 in UTC with milliseconds ("2026-12-15T18:00:00.000Z").
std::string isoTime(long long unixMillis);

} // namespace zornes::artifacts
