#pragma once
// The second guard of one copy per user, after the single-instance check on
// the session bus (which without a bus lets every start run): an advisory
// lock (flock) on a lock file in the data folder, taken before the core opens
// the database and held until the process ends. A second copy finds it held
// and ends instead of writing the same database with records of its own. The
// kernel drops the lock with the process that held it, so the file a crashed
// copy left blocks nothing; the descriptor is closed on exec, so no child
// process keeps the lock past the copy that took it. Main thread, at start-up.

#include "core/foundation/result.hpp"

#include <filesystem>

namespace zornes::lib {

inline constexpr const char* DATA_FOLDER_LOCK_FILE = "instance.lock";
/// The error code when another running copy holds the lock.
inline constexpr const char* ALREADY_RUNNING = "already_running";

class DataFolderLock {
public:
    /// Takes the lock of `folder` without waiting. Fails with ALREADY_RUNNING (naming the
    /// holder's process) when another copy holds it, or with "lock_failed" when the lock
    /// file cannot be opened or locked at all.
    static Result<DataFolderLock> acquire(const std::filesystem::path& folder);

    DataFolderLock(DataFolderLock&& other) noexcept;
    DataFolderLock& operator=(DataFolderLock&& other) noexcept;
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;
    /// Releases the lock.
    ~DataFolderLock();

private:
    explicit DataFolderLock(int fd) : m_fd(fd) {}

    int m_fd = -1;
};

} // namespace zornes::lib
