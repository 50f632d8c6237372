#include "core/runs/workspace/file_imports.hpp"

#include "core/foundation/js/text_decoder.hpp"
#include "core/runs/run_records.hpp"
#include "core/runs/value_or_throw.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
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

RunRecord importedRun(std::string id, std::string name, std::string prompt, int64_t now)
{
    RunRecord run;
    run.id = std::move(id);
    run.name = std::move(name);
    run.prompt = std::move(prompt);
    run.status = status::COMPLETE;
    run.createdAt = run.updatedAt = now;
    return run;
}

ArtifactRecord importedArtifact(const std::string& runId, std::string name, std::string type, std::string content,
                                std::string prompt, double score, const Sources& sources)
{
    ArtifactRecord artifact;
    artifact.id = randomUuid(sources);
    artifact.name = std::move(name);
    artifact.type = std::move(type);
    artifact.content = js::decodeUtf8(content).text;
    artifact.createdAt = artifact.updatedAt = sources.nowMillis();
    artifact.prompt = std::move(prompt);
    artifact.score = score;
    artifact.metadata = Json{{"runId", runId}};
    return artifact;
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
    std::ifstream in(file, std::ios::binary);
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

Result<FileImportOutcome> importZipFile(const std::filesystem::path& file, const std::string& fileName,
                                        storage::StorageService& storage, const Sources& sources)
{
    std::error_code error;
    if (std::filesystem::file_size(file, error) > MAX_UNPACKED_BYTES || error)
        return importFailure(error ? "cannot read " + fileName : "the zip is larger than the import limit");
    auto entries = readZipEntries(file);
    if (entries.has_error())
        return importFailure(entries.error().message);
    const int64_t now = sources.nowMillis();
    RunRecord run = importedRun("imported-" + randomUuid(sources), "Imported Zip: " + fileName,
                                "Imported from archive " + fileName, now);
    if (auto saved = storage.saveRun(toJson(run)); saved.has_error())
        return importFailure(saved.error().message);
    for (const ZipFileEntry& entry : *entries) {
        std::string name = entry.path.substr(entry.path.find_last_of('/') + 1);
        const std::size_t dot = name.find_last_of('.');
        std::string type = importedType(dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1));
        ArtifactRecord artifact = importedArtifact(run.id, name.empty() ? "Untitled" : name, type, entry.content,
                                                   "Imported artifact", 0.9, sources);
        if (auto saved = storage.saveArtifact(toJson(artifact)); saved.has_error())
            return importFailure(saved.error().message);
    }
    return FileImportOutcome{run.id, "Imported " + fileName + "."};
}

Result<FileImportOutcome> importMarkdownFile(const std::filesystem::path& file, const std::string& fileName,
                                             storage::StorageService& storage, const Sources& sources)
{
    auto text = readBoundedFile(file);
    if (text.has_error())
        return makeError("import_failed", "Failed to read MD file");
    auto failed = [](const std::string& message) {
        return makeError("import_failed", "Couldn't extract content from this Markdown file: " + message);
    };
    RunRecord run = importedRun("imported-md-" + randomUuid(sources), "Imported MD: " + fileName,
                                "Extracted from " + fileName, sources.nowMillis());
    if (auto saved = storage.saveRun(toJson(run)); saved.has_error())
        return failed(saved.error().message);
    std::vector<FencedBlock> blocks = fencedBlocks(*text);
    std::vector<ArtifactRecord> artifacts;
    for (size_t i = 0; i < blocks.size(); ++i)
        artifacts.push_back(importedArtifact(run.id, "Block " + std::to_string(i + 1) + " (" + blocks[i].language + ")",
                                             importedType(blocks[i].language), blocks[i].content,
                                             "Extracted from markdown", 0.85, sources));
    if (blocks.empty())
        artifacts.push_back(importedArtifact(run.id, fileName, "md", *text, "Imported markdown file", 0.8, sources));
    for (const ArtifactRecord& artifact : artifacts)
        if (auto saved = storage.saveArtifact(toJson(artifact)); saved.has_error())
            return failed(saved.error().message);
    const size_t count = blocks.empty() ? 1 : blocks.size();
    return FileImportOutcome{run.id, "Imported " + std::to_string(count) + " block" + (count > 1 ? "s" : "") +
                                         " from " + fileName + "."};
}

} // namespace zornes::runs
