#pragma once
// The files the user handed to the core through the open and save dialogs:
// the core reads only files granted for reading and writes only files granted
// for writing. The shell grants a file when its dialog returns it; the core
// checks before it opens one. Paths are compared after resolving "." and ".."
// and symbolic links. Any thread.

#include <filesystem>
#include <mutex>
#include <set>

namespace zornes::runs {

class GrantedFiles {
public:
    void grant(const std::filesystem::path& path, bool write);
    /// The resolved path when it was granted for this use, else empty.
    std::filesystem::path admit(const std::filesystem::path& path, bool write) const;

private:
    mutable std::mutex m_mutex;
    std::set<std::filesystem::path> m_read;
    std::set<std::filesystem::path> m_write;
};

} // namespace zornes::runs
