#pragma once
// A private temporary folder (mode 0700, a fresh random name) for a writer or
// renderer whose library only writes files. Removed with everything in it when
// the holder goes away. Any thread.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zornes::tools {

/// The start of every scratch folder's name, inside the system's temporary folder.
inline constexpr const char* SCRATCH_FOLDER_PREFIX = "zornes-doc-";

class ScratchFolder {
public:
    /// Throws when no folder can be made.
    ScratchFolder();
    ~ScratchFolder();

    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// The whole content of a file; throws when it cannot be read.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& file);

} // namespace zornes::tools
