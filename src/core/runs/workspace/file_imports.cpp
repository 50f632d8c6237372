#include "core/runs/workspace/file_imports.hpp"

#include "core/foundation/cloexec_file.hpp"
#include "core/foundation/js/text_decoder.hpp"
#include "core/foundation/yield_to_core.hpp"
#include "core/runs/artifact_records.hpp"
#include "core/runs/run_records.hpp"
#include "core/runs/workspace/workspace_import_job.hpp"


#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace zornes::runs {

namespace {

constexpr std::array<std::string_view, 9> TEXT_TYPES{"html", "css", "js", "ts", "md", "csv", "py", "txt", "json"};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

struct ReaderCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

Error importFailure(const std::string& message)
{
    return makeError("import_failed", "Import failed: " + message);
}

/// One artifact to be, read on the worker: everything but its id and times.
struct PlannedArtifact {
    std::string name;
    std::string type;
    /// Already decoded as UTF-8.
    std::string content;
    std::string prompt;
    double score = 0;
};

/// What a zip or Markdown file becomes, read on the worker.
struct FileImportPlan {
    std::string idPrefix;
    std::string runName;
    std::string runPrompt;
    std::vector<PlannedArtifact> artifacts;
    std::string notice;
    /// Put before a storage failure's message.
    std::string saveFailure;
};

RunRecord importedRun(const FileImportPlan& plan, const Sources& sources)
{
    RunRecord run;
    run.id = plan.idPrefix + randomUuid(sources);
    run.name = plan.runName;
    run.prompt = plan.runPrompt;
    run.status = status::COMPLETE;
    run.createdAt = run.updatedAt = sources.nowMillis();
    return run;
}

ArtifactRecord importedArtifact(const std::string& runId, PlannedArtifact planned, const Sources& sources)
{
    ArtifactRecord artifact;
    artifact.id = randomUuid(sources);
    artifact.name = std::move(planned.name);
    artifact.type = std::move(planned.type);
    artifact.content = std::move(planned.content);
    artifact.createdAt = artifact.updatedAt = sources.nowMillis();
    artifact.prompt = std::move(planned.prompt);
    artifact.score = planned.score;
    artifact.metadata = Json{{"runId", runId}};
    return artifact;
}

PlannedArtifact plannedArtifact(std::string name, std::string type, const std::string& content, std::string prompt,
                                double score)
{
    return PlannedArtifact{std::move(name), std::move(type), js::decodeUtf8(content).text, std::move(prompt), score};
}

/// Saves the run, then its artifacts one by one, yielding to the core between batches.
boost::asio::awaitable<Result<FileImportOutcome>> saveFileImport(FileImportPlan plan, storage::StorageService& storage,
                                                                 const Sources& sources)
{
    const RunRecord run = importedRun(plan, sources);
    if (auto saved = storage.saveRun(toJson(run)); saved.has_error())
        co_return makeError("import_failed", plan.saveFailure + saved.error().message);
    std::size_t records = 0, bytes = 0;
    for (PlannedArtifact& planned : plan.artifacts) {
        bytes += planned.content.size();
        const ArtifactRecord artifact = importedArtifact(run.id, std::move(planned), sources);
        if (auto saved = storage.saveArtifact(toJson(artifact)); saved.has_error())
            co_return makeError("import_failed", plan.saveFailure + saved.error().message);
        if (++records >= IMPORT_BATCH_RECORDS || bytes >= IMPORT_BATCH_BYTES) {
            records = bytes = 0;
            co_await core::yieldToCore();
        }
    }
    co_return FileImportOutcome{run.id, plan.notice};
}

Result<FileImportPlan> readZipImport(const std::filesystem::path& file, const std::string& fileName)
{
    std::error_code error;
    if (std::filesystem::file_size(file, error) > MAX_UNPACKED_BYTES || error)
        return importFailure(error ? "cannot read " + fileName : "the zip is larger than the import limit");
    auto entries = readZipEntries(file);
    if (entries.has_error())
        return importFailure(entries.error().message);
    FileImportPlan plan{"imported-", "Imported Zip: " + fileName, "Imported from archive " + fileName, {},
                        "Imported " + fileName + ".", "Import failed: "};
    for (ZipFileEntry& entry : *entries) {
        std::string name = entry.path.substr(entry.path.find_last_of('/') + 1);
        const std::size_t dot = name.find_last_of('.');
        std::string type = importedType(dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1));
        plan.artifacts.push_back(plannedArtifact(name.empty() ? "Untitled" : name, type, entry.content,
                                                 "Imported artifact", 0.9));
        entry.content = std::string();
    }
    return plan;
}

Result<std::string> readBoundedFile(const std::filesystem::path& file)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        return makeError("import_failed", "cannot read " + file.filename().string());
    if (size > MAX_UNPACKED_BYTES)
        return makeError("import_failed", "the file is larger than the " +
                                              std::to_string(MAX_UNPACKED_BYTES / (1024 * 1024)) + " MB an import may be");
    CloexecFile in(file, std::ios::in | std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(size)))
        return makeError("import_failed", "cannot read " + file.filename().string());
    return ok(std::move(text));
}

} // namespace

std::string importedType(std::string_view extension)
{
    std::string type = lower(std::string(extension));
    return std::find(TEXT_TYPES.begin(), TEXT_TYPES.end(), type) != TEXT_TYPES.end() ? type : std::string("md");
}

Result<std::vector<ZipFileEntry>> readZipEntries(const std::filesystem::path& file)
{
    std::unique_ptr<archive, ReaderCloser> zip(archive_read_new());
    archive_read_support_format_zip(zip.get());
    if (archive_read_open_filename(zip.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK)
        return makeError("import_failed", archive_error_string(zip.get()) ? archive_error_string(zip.get())
                                                                           : "not a zip archive");
    std::vector<ZipFileEntry> entries;
    std::uintmax_t unpacked = 0;
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(zip.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return makeError("import_failed", archive_error_string(zip.get()) ? archive_error_string(zip.get())
                                                                               : "the zip archive is damaged");
        if (archive_entry_filetype(entry) == AE_IFDIR)
            continue;
        if (entries.size() >= MAX_ZIP_ENTRIES)
            return makeError("import_failed", "the zip holds more than " + std::to_string(MAX_ZIP_ENTRIES) + " files");
        const char* path = archive_entry_pathname_utf8(entry);
        ZipFileEntry out{path ? path : (archive_entry_pathname(entry) ? archive_entry_pathname(entry) : ""), {}};
        std::array<char, 64 * 1024> buffer{};
        while (true) {
            const la_ssize_t read = archive_read_data(zip.get(), buffer.data(), buffer.size());
            if (read < 0)
                return makeError("import_failed", archive_error_string(zip.get()) ? archive_error_string(zip.get())
                                                                                   : "the zip archive is damaged");
            if (read == 0)
                break;
            unpacked += static_cast<std::uintmax_t>(read);
            if (unpacked > MAX_UNPACKED_BYTES)
                return makeError("import_failed", "the zip unpacks to more than " +
                                                      std::to_string(MAX_UNPACKED_BYTES / (1024 * 1024)) + " MB");
            out.content.append(buffer.data(), static_cast<std::size_t>(read));
        }
        entries.push_back(std::move(out));
    }
    return entries;
}

std::vector<FencedBlock> fencedBlocks(const std::string& markdown)
{
    std::vector<FencedBlock> blocks;
    std::size_t at = 0;
    while ((at = markdown.find("```", at)) != std::string::npos) {
        std::size_t cursor = at + 3;
        std::size_t word = cursor;
        while (word < markdown.size() && (std::isalnum(static_cast<unsigned char>(markdown[word])) || markdown[word] == '_'))
            ++word;
        // The line break after the fence, "\n" or "\r\n".
        std::size_t lineBreak = word;
        if (lineBreak < markdown.size() && markdown[lineBreak] == '\r')
            ++lineBreak;
        if (lineBreak >= markdown.size() || markdown[lineBreak] != '\n') {
            at += 1;
            continue;
        }
        const std::size_t close = markdown.find("```", lineBreak + 1);
        if (close == std::string::npos)
            break;
        std::string language = lower(markdown.substr(cursor, word - cursor));
        blocks.push_back({language.empty() ? std::string("text") : language,
                          markdown.substr(lineBreak + 1, close - lineBreak - 1)});
        at = close + 3;
    }
    return blocks;
}

namespace {

Result<FileImportPlan> readMarkdownImport(const std::filesystem::path& file, const std::string& fileName)
{
    auto text = readBoundedFile(file);
    if (text.has_error())
        return makeError("import_failed", "Failed to read MD file");
    std::vector<FencedBlock> blocks = fencedBlocks(*text);
    const size_t count = blocks.empty() ? 1 : blocks.size();
    FileImportPlan plan{"imported-md-", "Imported MD: " + fileName, "Extracted from " + fileName, {},
                        "Imported " + std::to_string(count) + " block" + (count > 1 ? "s" : "") + " from " + fileName + ".",
                        "Couldn't extract content from this Markdown file: "};
    for (size_t i = 0; i < blocks.size(); ++i)
        plan.artifacts.push_back(plannedArtifact("Block " + std::to_string(i + 1) + " (" + blocks[i].language + ")",
                                                 importedType(blocks[i].language), blocks[i].content,
                                                 "Extracted from markdown", 0.85));
    if (blocks.empty())
        plan.artifacts.push_back(plannedArtifact(fileName, "md", *text, "Imported markdown file", 0.8));
    return plan;
}

/// Reads the file on the worker with `read`, then saves what it gave.
template <class Read>
boost::asio::awaitable<Result<FileImportOutcome>> importReadFile(Read read, storage::StorageService& storage,
                                                                 Sources sources, core::WorkerPool& worker)
{
    auto reading = worker.run(std::move(read));
    auto plan = co_await std::move(reading);
    if (plan.has_error())
        co_return plan.error();
    auto saving = saveFileImport(std::move(*plan), storage, sources);
    co_return co_await std::move(saving);
}

} // namespace

boost::asio::awaitable<Result<FileImportOutcome>> importZipFile(std::filesystem::path file, std::string fileName,
                                                                storage::StorageService& storage, Sources sources,
                                                                core::WorkerPool& worker)
{
    return importReadFile([file, fileName] { return readZipImport(file, fileName); }, storage, std::move(sources),
                          worker);
}

boost::asio::awaitable<Result<FileImportOutcome>> importMarkdownFile(std::filesystem::path file, std::string fileName,
                                                                     storage::StorageService& storage, Sources sources,
                                                                     core::WorkerPool& worker)
{
    return importReadFile([file, fileName] { return readMarkdownImport(file, fileName); }, storage,
                          std::move(sources), worker);
}

} // namespace zornes::runs
