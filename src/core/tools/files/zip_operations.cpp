/*
 * Packs files into a ZIP and unpacks one, with libarchive working on memory buffers. createZip
 * streams its output through appendBytes into a vector; extractZip walks the entries in one
 * forward pass and checks path, entry count and unpacked size as it goes. A breach of a limit or a
 * libarchive error throws CoreError, so a caller gets the whole result or none of it. Both
 * directions pass names through safeBaseName and uniqueName, so no two files of one result share a
 * name.
 */
#include "core/tools/files/zip_operations.hpp"

#include "core/foundation/result.hpp"
#include "core/tools/files/file_names.hpp"
#include "core/tools/files/processed_file.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <set>

namespace zornes::tools {

namespace {

struct ArchiveWriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct ArchiveReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive's write callback: `closure` is the vector given to archive_write_open. The return
// value must be the number of bytes taken, as a smaller one means a short write.
la_ssize_t appendBytes(archive*, void* closure, const void* data, size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    return static_cast<la_ssize_t>(length);
}

[[noreturn]] void fail(archive* a, const std::string& what)
{
    // libarchive has no error text when none was recorded, and adding a null pointer to a string
    // would be undefined.
    const char* detail = archive_error_string(a);
    throw CoreError("archive_failed", detail ? what + ": " + detail : what + ".");
}

/// A name unique among `used`: "name", then "name (2)" and so on before the extension.
std::string uniqueName(const std::string& name, std::set<std::string>& used)
{
    std::string candidate = name;
    // Each round builds from `name`, not from the last candidate: with "a.txt" and "a (2).txt"
    // taken, the third "a.txt" becomes "a (3).txt", not "a (2) (3).txt".
    for (int n = 2; used.contains(candidate); ++n) {
        std::string extension = extensionOf(name);
        candidate = name.substr(0, name.size() - extension.size()) + " (" + std::to_string(n) + ")" + extension;
    }
    used.insert(candidate);
    return candidate;
}

} // namespace

bool isSafeEntryPath(const std::string& path)
{
    if (path.empty() || path.front() == '/' || path.front() == '\\')
        return false;
    // Refuses drive forms such as "C:x", and with them any path whose second character is a colon.
    if (path.size() >= 2 && path[1] == ':')
        return false;
    size_t start = 0;
    // The `<=` lets a trailing slash end normally: for "docs/" the last round starts at 5, finds
    // an empty segment and breaks.
    while (start <= path.size()) {
        size_t slash = path.find_first_of("/\\", start);
        std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Only a whole segment counts, so "a/../b" is refused while "a..b" passes. Both slash
        // kinds split, so "a\..\b" is refused as well.
        if (segment == "..")
            return false;
        // Refuses control characters. Without the cast, UTF-8 bytes from 0x80 up would be negative
        // where char is signed and would count as below 0x20.
        for (char c : segment)
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return true;
}

gateway::ToolBinary createZip(const std::vector<InputFile>& files, const std::string& archiveName,
                              const FileLimits& limits)
{
    if (static_cast<int64_t>(files.size()) > limits.maxArchiveEntries)
        throw CoreError("archive_too_large", "An archive of more than " + std::to_string(limits.maxArchiveEntries) +
                                                 " files is refused.");
    // Declared before the writer so that it is destroyed after it: freeing a writer that is still
    // open on an error path may flush through appendBytes into this vector.
    std::vector<uint8_t> out;
    std::unique_ptr<archive, ArchiveWriterDeleter> writer(archive_write_new());
    archive* a = writer.get();
    if (archive_write_set_format_zip(a) != ARCHIVE_OK || archive_write_set_options(a, "zip:compression=deflate") != ARCHIVE_OK)
        fail(a, "The archive writer could not be set up");
    if (archive_write_open(a, &out, nullptr, appendBytes, nullptr) != ARCHIVE_OK)
        fail(a, "The archive could not be started");
    std::set<std::string> used;
    for (const auto& file : files) {
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        const std::string name = uniqueName(safeBaseName(file.name, "file"), used);
        archive_entry_set_pathname(entry.get(), name.c_str());
        // The size has to be set before the header is written, because libarchive limits the
        // entry's data to it.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(file.data.size()));
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        if (archive_write_header(a, entry.get()) != ARCHIVE_OK)
            fail(a, "The file \"" + name + "\" could not be added to the archive");
        if (!file.data.empty() &&
            archive_write_data(a, file.data.data(), file.data.size()) != static_cast<la_ssize_t>(file.data.size()))
            fail(a, "The file \"" + name + "\" could not be added to the archive");
    }
    // Closing writes the ZIP's central directory, so `out` is complete only after this call.
    // Leaving it to the deleter would come too late and hide a failure.
    if (archive_write_close(a) != ARCHIVE_OK)
        fail(a, "The archive could not be finished");
    std::string name = safeBaseName(archiveName.empty() ? std::string("archive.zip") : archiveName, "archive.zip");
    if (extensionOf(name).empty())
        name += ".zip";
    return processedFile(std::move(name), std::move(out), "application/zip",
                         Json{{"fileCount", static_cast<int64_t>(files.size())}});
}

std::vector<gateway::ToolBinary> extractZip(const InputFile& file, const FileLimits& limits)
{
    std::unique_ptr<archive, ArchiveReaderDeleter> reader(archive_read_new());
    archive* a = reader.get();
    // Only the ZIP reader is enabled, so other archive formats are refused.
    archive_read_support_format_zip(a);
    if (archive_read_open_memory(a, file.data.data(), file.data.size()) != ARCHIVE_OK)
        fail(a, "The archive \"" + file.name + "\" could not be read");
    std::vector<gateway::ToolBinary> files;
    std::set<std::string> used;
    int64_t entries = 0;
    int64_t total = 0;
    std::vector<uint8_t> chunk(64 * 1024);
    while (true) {
        archive_entry* entry = nullptr;
        const int header = archive_read_next_header(a, &entry);
        if (header == ARCHIVE_EOF)
            break;
        // ARCHIVE_WARN still yields a usable entry and is let through; only worse codes end the
        // extraction.
        if (header < ARCHIVE_WARN)
            fail(a, "The archive \"" + file.name + "\" is damaged");
        const char* rawPath = archive_entry_pathname_utf8(entry);
        if (!rawPath)
            rawPath = archive_entry_pathname(entry);
        const std::string path = rawPath ? rawPath : "";
        // Checked before the type filter below, so a directory or link with a refused path also
        // rejects the whole archive. Directories count towards the entry cap for the same reason.
        if (!isSafeEntryPath(path))
            throw CoreError("archive_refused", "The archive entry \"" + path +
                                                   "\" was refused: its path leads outside the archive.");
        if (++entries > limits.maxArchiveEntries)
            throw CoreError("archive_too_large", "The archive \"" + file.name + "\" has more than " +
                                                     std::to_string(limits.maxArchiveEntries) +
                                                     " entries; it is refused.");
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        std::vector<uint8_t> data;
        while (true) {
            const la_ssize_t read = archive_read_data(a, chunk.data(), chunk.size());
            if (read == 0)
                break;
            if (read < 0)
                fail(a, "The entry \"" + path + "\" of the archive could not be read");
            // Counts the bytes really unpacked, over all entries, not the sizes the archive
            // declares. With a 100 MB cap, entries of 60 and 50 MB stop inside the second one,
            // before the excess chunk is stored.
            total += read;
            if (total > limits.maxArchiveBytes)
                throw CoreError("archive_too_large", "The archive \"" + file.name + "\" unpacks to more than " +
                                                         std::to_string(limits.maxArchiveBytes / (1024 * 1024)) +
                                                         " MB; it is refused.");
            data.insert(data.end(), chunk.begin(), chunk.begin() + read);
        }
        std::string name = uniqueName(safeBaseName(path, "file"), used);
        // Taken before the next line moves `name` away.
        std::string mime = mimeTypeForName(name);
        files.push_back(processedFile(std::move(name), std::move(data), std::move(mime)));
    }
    return files;
}

} // namespace zornes::tools
