#include "core/runs/workspace/run_zip.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/runs/workspace/file_imports.hpp"
#include "core/runs/workspace/run_report.hpp"
#include "core/tools/generated_file_store.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

namespace zornes::runs {

namespace {

/// The run report's entry.
constexpr std::string_view RUN_REPORT_ENTRY = "run-report.md";

/// The longest file extension an entry gets.
constexpr int64_t MAX_EXTENSION = 16;

/// Every run of characters outside letters, digits and `allowed` becomes one "_".
std::string safeName(std::string_view text, std::string_view allowed)
{
    std::string out;
    bool inRun = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = std::max<std::size_t>(1, js::utf8SequenceLength(text, i));
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool keep = length == 1 && (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string_view::npos);
        if (keep) {
            out += static_cast<char>(c);
            inRun = false;
        } else if (!inRun) {
            out += '_';
            inRun = true;
        }
        i += length;
    }
    return out;
}

struct ArchiveCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

struct EntryCloser {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

/// The text of the Markdown link whose target is `address` in `content`, its escapes undone, without
/// the "Download " the file lists put first; empty when no link names it.
std::string linkText(std::string_view content, std::string_view address)
{
    const size_t close = content.find("](" + std::string(address) + ")");
    if (close == std::string_view::npos)
        return {};
    auto escaped = [content](size_t at) {
        size_t backslashes = 0;
        while (backslashes < at && content[at - backslashes - 1] == '\\')
            ++backslashes;
        return backslashes % 2 == 1;
    };
    size_t open = std::string_view::npos;
    for (size_t at = close; at-- > 0 && content[at] != '\n';)
        if (content[at] == '[' && !escaped(at)) {
            open = at;
            break;
        }
    if (open == std::string_view::npos)
        return {};
    std::string text;
    for (size_t i = open + 1; i < close; ++i) {
        if (content[i] == '\\' && i + 1 < close)
            ++i;
        text += content[i];
    }
    constexpr std::string_view DOWNLOAD = "Download ";
    return text.starts_with(DOWNLOAD) ? text.substr(DOWNLOAD.size()) : text;
}

Result<void> addEntry(archive* zip, const std::string& name, std::string_view content, int64_t modified)
{
    std::unique_ptr<archive_entry, EntryCloser> entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_mtime(entry.get(), static_cast<time_t>(modified / 1000), 0);
    if (archive_write_header(zip, entry.get()) != ARCHIVE_OK ||
        (!content.empty() && archive_write_data(zip, content.data(), content.size()) < 0))
        return makeError("export_failed", archive_error_string(zip) ? archive_error_string(zip) : "zip write failed");
    return {};
}

} // namespace

std::vector<std::string> runZipEntryNames(const std::vector<ArtifactRecord>& artifacts)
{
    std::vector<std::string> names;
    // The run report has its own entry beside the artifacts'.
    std::set<std::string> used = {std::string(RUN_REPORT_ENTRY)};
    for (const ArtifactRecord& artifact : artifacts) {
        std::string base = js::jsSlice(safeName(artifact.name.empty() ? artifact.id : artifact.name, "_.- "), 0, 80);
        if (base.empty())
            base = artifact.id;
        // The type comes from the record and may be anything an import brought: no separators, no dots.
        std::string type = js::jsSlice(safeName(artifact.type, "_-"), 0, MAX_EXTENSION);
        const std::string extension = "." + (type.empty() ? std::string("txt") : type);
        std::string name = base + extension;
        for (int n = 2; used.contains(name); ++n)
            name = base + "-" + std::to_string(n) + extension;
        used.insert(name);
        names.push_back(name);
    }
    return names;
}

std::vector<LinkedFileEntry> runZipLinkedFiles(const std::vector<ArtifactRecord>& artifacts)
{
    std::vector<LinkedFileEntry> entries;
    std::set<std::string> seen;
    std::set<std::string> used;
    for (const ArtifactRecord& artifact : artifacts)
        for (const std::string& id : tools::generatedFileIdsIn(artifact.content)) {
            if (!seen.insert(id).second)
                continue;
            const std::string address = std::string(tools::GENERATED_FILES_ORIGIN) + id;
            std::string base = js::jsSlice(safeName(linkText(artifact.content, address), "_.- "), 0, 80);
            // No name of dots alone or hidden: the entry stays a plain file inside "files/".
            base.erase(0, base.find_first_not_of(". "));
            if (base.empty())
                base = id;
            std::string name = base;
            const size_t dot = base.rfind('.');
            const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
            const std::string extension = dot == std::string::npos ? "" : base.substr(dot);
            for (int n = 2; used.contains(name); ++n)
                name = stem + "-" + std::to_string(n) + extension;
            used.insert(name);
            entries.push_back(LinkedFileEntry{id, name});
        }
    return entries;
}

std::string runZipFileName(const RunRecord& run)
{
    std::string stem = js::jsTrim(safeName(js::jsSlice(run.prompt.empty() ? run.id : run.prompt, 0, 32), "_- "));
    return "zorne-run-" + (stem.empty() ? run.id : stem) + ".zip";
}

Result<void> writeRunZip(const std::filesystem::path& target, const RunRecord& run,
                         const std::vector<ArtifactRecord>& artifacts, const std::filesystem::path& filesFolder)
{
    std::unique_ptr<archive, ArchiveCloser> zip(archive_write_new());
    Result<void> written;
    if (archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
        archive_write_open_filename(zip.get(), target.c_str()) != ARCHIVE_OK) {
        written = makeError("export_failed", "cannot write " + target.string());
    } else {
        const std::vector<std::string> names = runZipEntryNames(artifacts);
        const std::string report = buildRunReport(run, artifacts);
        // What the entries hold stays within what a zip import unpacks.
        std::uintmax_t carried = report.size();
        for (size_t i = 0; i < artifacts.size() && written.has_value(); ++i) {
            written = addEntry(zip.get(), names[i], artifacts[i].content, artifacts[i].updatedAt);
            carried += artifacts[i].content.size();
        }
        if (written.has_value())
            written = addEntry(zip.get(), std::string(RUN_REPORT_ENTRY), report, run.updatedAt);
        for (const LinkedFileEntry& linked : runZipLinkedFiles(artifacts)) {
            if (!written.has_value())
                break;
            auto file = tools::readGeneratedFile(filesFolder, linked.id);
            if (!file) {
                log::warn("[handleExportRun]", "the linked file {} is no longer stored; it is left out", linked.id);
                continue;
            }
            if (carried + file->data.size() > MAX_UNPACKED_BYTES) {
                log::warn("[handleExportRun]", "the linked file {} ({} bytes) would take the zip past {} MB; it is left out",
                          linked.name, file->data.size(), MAX_UNPACKED_BYTES / (1024 * 1024));
                continue;
            }
            carried += file->data.size();
            written = addEntry(zip.get(), "files/" + linked.name,
                               std::string_view(reinterpret_cast<const char*>(file->data.data()), file->data.size()),
                               run.updatedAt);
        }
        if (archive_write_close(zip.get()) != ARCHIVE_OK && written.has_value())
            written = makeError("export_failed", "finishing " + target.string() + " failed");
    }
    if (written.has_error()) {
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
    }
    return written;
}

std::string runZipNotice(size_t artifacts)
{
    return "Exported " + std::to_string(artifacts) + " artifact(s) + run report as a .zip bundle.";
}

} // namespace zornes::runs
