#pragma once
// The import control's other two files: a zip of files becomes a new run with
// one artifact per file, and a Markdown document a new run with one artifact
// per fenced block (or the whole text). Both are read within fixed limits
// (file size, entry count, bytes unpacked) and unpacked on a worker before
// anything is stored, and are then written record by record on the core
// thread, which answers other calls between batches of them. Core thread (the
// reading it hands over runs on the worker).

#include "core/foundation/result.hpp"
#include "core/foundation/sources.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/worker_pool.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zornes::runs {

inline constexpr std::size_t MAX_ZIP_ENTRIES = 10000;
inline constexpr std::uintmax_t MAX_UNPACKED_BYTES = 512ull * 1024 * 1024;

/// One file of a zip: its path inside the archive and its bytes.
struct ZipFileEntry {
    std::string path;
    std::string content;
};

/// The files of a zip (folders left out), in the archive's order; refused past the limits.
Result<std::vector<ZipFileEntry>> readZipEntries(const std::filesystem::path& file);

/// One fenced block of a Markdown text.
struct FencedBlock {
    /// Lower-cased, "text" when the fence names none.
    std::string language;
    std::string content;
};
std::vector<FencedBlock> fencedBlocks(const std::string& markdown);

/// The artifact type of an extension or language: one of the nine text types, else "md".
std::string importedType(std::string_view extension);

struct FileImportOutcome {
    std::string runId;
    std::string notice;
};

/// The zip import; `fileName` is the name the person chose.
boost::asio::awaitable<Result<FileImportOutcome>> importZipFile(std::filesystem::path file, std::string fileName,
                                                                storage::StorageService& storage, Sources sources,
                                                                core::WorkerPool& worker);
/// The Markdown import.
boost::asio::awaitable<Result<FileImportOutcome>> importMarkdownFile(std::filesystem::path file, std::string fileName,
                                                                     storage::StorageService& storage, Sources sources,
                                                                     core::WorkerPool& worker);

} // namespace zornes::runs
