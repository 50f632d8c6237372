/*
 * Turns artifact text into the parts of a download and packs them with libarchive. For a page,
 * scanAssets finds the external includes, assignLocalPath gives an include its path in the bundle,
 * and rewriteReferences and manifestText then work from the packed list that pairs URLs with those
 * paths. writeZip streams the finished entries to a sink, and zipArchive is the same call with a
 * string as the sink. Nothing is kept between calls: the set of taken paths belongs to the caller
 * and must be the same one for a whole bundle.
 */
#include "core/artifacts/artifact_bundle.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/js_text.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

namespace zornes::artifacts {
namespace {

constexpr std::size_t BASE_NAME_MAX = 120;
constexpr std::size_t SEGMENT_MAX = 100;

bool isNameChar(char c)
{
    // The cast matters: std::isalnum is undefined for a negative char, which bytes of UTF-8 text
    // can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

/// Each run of characters outside the name set made one "_".
std::string safeName(std::string_view text)
{
    std::string out;
    // True while inside a run already written as "_", so "a &*b" gives "a_b". A multi-byte UTF-8
    // character is also one run.
    bool inRun = false;
    for (char c : text) {
        if (isNameChar(c)) {
            out += c;
            inRun = false;
        } else if (!inRun) {
            out += '_';
            inRun = true;
        }
    }
    return out;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}


std::string folderOf(std::string_view tag)
{
    // A tag other than link or script, "img" included, falls through to "images".
    return tag == "link" ? "styles" : tag == "script" ? "scripts" : "images";
}

/// The last segment of the URL's path, never decoded; empty when there is none.
std::string lastSegment(std::string_view url)
{
    // Without the scheme cut, the slashes of "://" would be taken for the start of the path.
    std::size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    // Query and fragment go first, since they may hold slashes of their own:
    // "host/lib/site.css?v=a/b" gives "site.css". A path ending in "/" gives an empty name.
    std::size_t end = rest.find_first_of("?#");
    rest = rest.substr(0, end);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return {};
    std::string_view path = rest.substr(slash);
    return std::string(path.substr(path.rfind('/') + 1));
}

/// The file name, with "-n" before the extension (from the last "." unless it is the first character).
std::string numbered(const std::string& name, int n)
{
    // "site.css" with 1 becomes "site-1.css" and "a.tar.gz" becomes "a.tar-1.gz", while "readme"
    // and ".env" get the number at the end.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + "-" + std::to_string(n);
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

/// The sink of an archive being written, and what it threw.
struct SinkState {
    const ZipSink* sink;
    std::exception_ptr failure;
};

// libarchive's write callback. An exception must not unwind through the library's C frames, so it
// is parked in the state and -1 reports the failure; writeZip rethrows it later. Returning the
// full length says that the whole buffer was taken.
la_ssize_t toSink(struct archive*, void* data, const void* buffer, size_t length)
{
    auto* state = static_cast<SinkState*>(data);
    try {
        (*state->sink)(std::string_view(static_cast<const char*>(buffer), length));
    } catch (...) {
        state->failure = std::current_exception();
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

} // namespace

std::string downloadBaseName(std::string_view name)
{
    // The fallback is applied twice: here for an empty name, and at the return for one that held
    // nothing but white space. A name such as "***" is not empty after cleaning and becomes "_".
    std::string base = safeName(js::jsTrim(name.empty() ? "artifact" : name));
    if (base.size() > BASE_NAME_MAX)
        base.resize(BASE_NAME_MAX);
    return base.empty() ? "artifact" : base;
}

std::string plainExtension(std::string_view type)
{
    std::string kind = lower(type);
    if (kind == "md" || kind == "markdown")
        return "md";
    return kind == "json" ? "json" : "txt";
}

std::vector<AssetRef> scanAssets(std::string_view page)
{
    // The white space required before href or src keeps "data-src" from matching. Group 0 holds a
    // double-quoted value and group 1 a single-quoted one; unquoted values are not found.
    static const std::pair<const char*, const char*> PATTERNS[] = {
        {"link", R"re(<link\b[^>]*?\shref\s*=\s*(?:"([^"]*)"|'([^']*)'))re"},
        {"script", R"re(<script\b[^>]*?\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)'))re"},
        {"img", R"re(<img\b[^>]*?\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)'))re"},
    };
    std::vector<AssetRef> found;
    for (const auto& [tag, pattern] : PATTERNS) {
        auto re = js::JsRegex::compile(pattern, "gi").value();
        for (const auto& match : re.matchAll(page)) {
            std::string url = match.groups[0].value_or(match.groups[1].value_or(""));
            std::string head = lower(url.substr(0, 8));
            if (!head.starts_with("http://") && !head.starts_with("https://"))
                continue;
            AssetRef ref{tag, url};
            if (std::find(found.begin(), found.end(), ref) == found.end())
                found.push_back(std::move(ref));
        }
    }
    return found;
}

std::string assignLocalPath(const AssetRef& asset, std::set<std::string>& taken)
{
    std::string name = safeName(lastSegment(asset.url));
    // Cut from the front so the extension survives: a 130-character name loses its first 30
    // characters.
    if (name.size() > SEGMENT_MAX)
        name.erase(0, name.size() - SEGMENT_MAX);
    // "." and ".." would name folders rather than a file, and an empty or "_" name says nothing,
    // so these become for example "link-asset".
    if (name.empty() || name == "." || name == ".." || name == "_")
        name = asset.tag + "-asset";
    std::string folder = folderOf(asset.tag) + "/";
    std::string path = folder + name;
    // `taken` holds whole paths, so equal names in different folders do not clash. A third
    // "site.css" finds both the plain name and "site-1.css" taken and becomes "site-2.css".
    for (int n = 1; taken.contains(path); ++n)
        path = folder + numbered(name, n);
    taken.insert(path);
    return path;
}

std::string rewriteReferences(std::string page, const std::vector<PackedAsset>& packed)
{
    for (const auto& asset : packed) {
        for (char quote : {'"', '\''}) {
            // The quotes are part of the search text, so a URL that is merely the start of a
            // longer one is left alone: "a.js" does not match inside "a.js?v=2".
            std::string from = quote + asset.ref.url + quote;
            std::string to = quote + asset.path + quote;
            // The search resumes after the inserted text, so a replacement is never scanned again.
            for (std::size_t at = page.find(from); at != std::string::npos; at = page.find(from, at + to.size()))
                page.replace(at, from.size(), to);
        }
    }
    return page;
}

std::string manifestText(std::string_view artifactName, std::string_view generatedIso,
                         const std::vector<PackedAsset>& packed, const std::vector<SkippedAsset>& skipped)
{
    std::vector<std::string> lines{"Bundle generated by Kestrivel Zornes Taveo",
                                   "Source artifact: " + std::string(artifactName),
                                   "Generated: " + std::string(generatedIso), "",
                                   "Bundled assets (" + std::to_string(packed.size()) + "):"};
    for (const auto& asset : packed)
        lines.push_back("  " + asset.path + "  ←  " + asset.ref.url);
    lines.emplace_back();
    lines.push_back("Skipped (" + std::to_string(skipped.size()) + ") — left as absolute URLs in index.html:");
    for (const auto& asset : skipped)
        lines.push_back("  [" + asset.ref.tag + "] " + asset.ref.url + "  (" + asset.reason + ")");
    std::string text;
    // Newlines go between lines, so the text ends without one.
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : "\n") + lines[i];
    return text;
}

void writeZip(const ZipEntries& entries, const ZipSink& sink)
{
    SinkState state{&sink, nullptr};
    struct archive* zip = archive_write_new();
    // Does not return. The message is copied before the free because the error text belongs to the
    // archive. An exception from the sink wins over libarchive's own message, so the caller sees
    // the real cause.
    auto fail = [&zip, &state](const char* step) {
        std::string message = std::string("zip ") + step + ": " + (archive_error_string(zip) ? archive_error_string(zip) : "failed");
        archive_write_free(zip);
        if (state.failure)
            std::rethrow_exception(state.failure);
        throw std::runtime_error(message);
    };
    if (archive_write_set_format_zip(zip) != ARCHIVE_OK)
        fail("format");
    // The default pads the archive with zeros to a whole 10 KiB block.
    if (archive_write_set_bytes_in_last_block(zip, 1) != ARCHIVE_OK)
        fail("block size");
    // `state` is passed by address and used until the archive is closed, so it must stay in this
    // frame.
    if (archive_write_open(zip, &state, nullptr, toSink, nullptr) != ARCHIVE_OK)
        fail("open");
    for (const auto& [path, bytes] : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, path.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        int status = archive_write_header(zip, entry);
        // Freed before the status is checked, so a failing header does not leak the entry.
        archive_entry_free(entry);
        if (status != ARCHIVE_OK)
            fail("header");
        if (!bytes.empty() && archive_write_data(zip, bytes.data(), bytes.size()) < 0)
            fail("data");
    }
    // Closing writes the zip's central directory through the sink, so the sink can still throw
    // here.
    if (archive_write_close(zip) != ARCHIVE_OK)
        fail("close");
    archive_write_free(zip);
}

std::string zipArchive(const ZipEntries& entries)
{
    std::string out;
    writeZip(entries, [&out](std::string_view bytes) { out.append(bytes); });
    return out;
}

// Whole seconds give the calendar fields and the remainder the fraction: 1500 becomes
// "1970-01-01T00:00:01.500Z".
std::string isoTime(long long unixMillis)
{
    std::time_t seconds = static_cast<std::time_t>(unixMillis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(unixMillis % 1000));
}

} // namespace zornes::artifacts
