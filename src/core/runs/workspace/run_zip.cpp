#include "core/runs/workspace/run_zip.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/runs/workspace/run_report.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

namespace zornes::runs {

namespace {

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

Result<void> addEntry(archive* zip, const std::string& name, const std::string& content, int64_t modified)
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
    std::set<std::string> used;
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

std::string runZipFileName(const RunRecord& run)
{
    std::string stem = js::jsTrim(safeName(js::jsSlice(run.prompt.empty() ? run.id : run.prompt, 0, 32), "_- "));
    return "zorne-run-" + (stem.empty() ? run.id : stem) + ".zip";
}

Result<void> writeRunZip(const std::filesystem::path& target, const RunRecord& run,
                         const std::vector<ArtifactRecord>& artifacts)
{
    std::unique_ptr<archive, ArchiveCloser> zip(archive_write_new());
    Result<void> written;
    if (archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
        archive_write_open_filename(zip.get(), target.c_str()) != ARCHIVE_OK) {
        written = makeError("export_failed", "cannot write " + target.string());
    } else {
        const std::vector<std::string> names = runZipEntryNames(artifacts);
        for (size_t i = 0; i < artifacts.size() && written.has_value(); ++i)
            written = addEntry(zip.get(), names[i], artifacts[i].content, artifacts[i].updatedAt);
        if (written.has_value())
            written = addEntry(zip.get(), "run-report.md", buildRunReport(run, artifacts), run.updatedAt);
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
