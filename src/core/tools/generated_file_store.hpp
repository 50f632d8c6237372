#pragma once
// Files that models and tools produce, kept as bytes in the data folder
// (`<folder>/<id>` and its media type in `<folder>/<id>.type`) and reached
// through a stable address, "zornes://files/<id>", which the shell serves. The
// id is 32 random hex digits, so an address cannot name any other file. Any
// thread; one store may be used from one thread at a time.

#include "core/foundation/worker_pool.hpp"
#include "core/gateway/gateway_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::tools {

inline constexpr std::string_view GENERATED_FILES_ORIGIN = "zornes://files/";
/// The folder under the data folder that holds them.
inline constexpr const char* GENERATED_FILES_FOLDER = "files";

struct StoredFile {
    std::vector<uint8_t> data;
    std::string mimeType;
};

class GeneratedFileStore {
public:
    explicit GeneratedFileStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    /// Writes the file under a fresh id and gives its address; nothing (logged) when it cannot be written.
    std::optional<std::string> store(const gateway::GeneratedFile& file) const;
    /// Writes a file that came with its id (an imported one) unless that id is taken; false when it
    /// is not an id or cannot be written.
    bool keep(std::string_view id, const StoredFile& file) const;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
};

/// Writes the file under a fresh id on the worker, so the caller's thread goes on meanwhile; the file's
/// bytes are moved, never copied. The address, or nothing (logged) when it cannot be written.
boost::asio::awaitable<std::optional<std::string>> storeOnWorker(core::WorkerPool& worker, GeneratedFileStore store,
                                                                 gateway::GeneratedFile file);

/// Where a stored file lies and its media type, without its bytes.
struct StoredFileLocation {
    std::filesystem::path path;
    std::string mimeType;
};

/// The file an id names in `folder`, its bytes unread; nothing for an id that is not 32 hex digits or
/// names no regular file.
std::optional<StoredFileLocation> locateGeneratedFile(const std::filesystem::path& folder, std::string_view id);

/// The file an id names in `folder`; nothing for an id that is not 32 hex digits or names no file.
std::optional<StoredFile> readGeneratedFile(const std::filesystem::path& folder, std::string_view id);

/// The id of a "zornes://files/<id>" address; nothing for any other text.
std::optional<std::string> generatedFileId(std::string_view address);

/// Whether `mime` is a plain type/subtype that is safe to store and serve.
bool isPlainMimeType(std::string_view mime);

/// The ids of every file address in `text`, each once, in order of first appearance.
std::vector<std::string> generatedFileIdsIn(std::string_view text);

} // namespace zornes::tools
