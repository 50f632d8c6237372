/*
 * Takes a non-blocking flock on a file in the data folder and keeps its descriptor in a move-only
 * object, whose life is the life of the lock. The lock alone decides who may run; the process id
 * in the file serves the message to a second copy and may be missing.
 */
#include "lib/data_folder_lock.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace zornes::lib {

namespace {

/// The process id the holder wrote into the lock file, or empty.
std::string holder_of(int fd)
{
    char text[32] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    std::string pid = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    // The text counts as an id when it is all digits; an empty file, as between the holder's
    // truncate and write, gives none.
    return pid.find_first_not_of("0123456789") == std::string::npos ? pid : std::string();
}

/// Replaces the file's text with this process's id, for a second copy's message.
void write_holder(int fd)
{
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0)
        (void)!pwrite(fd, pid.data(), pid.size(), 0);
}

} // namespace

Result<DataFolderLock> DataFolderLock::acquire(const std::filesystem::path& folder)
{
    const std::filesystem::path path = folder / DATA_FOLDER_LOCK_FILE;
    // O_TRUNC is left out because the file is opened before the lock is held and may carry the
    // holder's id.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return makeError("lock_failed", "could not open " + path.string() + ": " + std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        Error failure;
        if (error == EWOULDBLOCK) {
            const std::string pid = holder_of(fd);
            failure = makeError(ALREADY_RUNNING, "Kestrivel Zornes Taveo is already running" +
                                                     (pid.empty() ? std::string() : " (process " + pid + ")") +
                                                     " with the data folder " + folder.string() +
                                                     "; this start ends. Use the window of the running copy.");
        } else {
            failure = makeError("lock_failed", "could not lock " + path.string() + ": " + std::strerror(error));
        }
        // This descriptor comes from a separate open, so closing it leaves the holder's lock in
        // place.
        close(fd);
        return failure;
    }
    write_holder(fd);
    return DataFolderLock(fd);
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept
{
    if (this != &other) {
        // The lock held so far is released before the other is taken over; other is left with -1,
        // so its destructor closes nothing.
        if (m_fd >= 0)
            close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

DataFolderLock::~DataFolderLock()
{
    // Closing the only descriptor of the open file releases the lock.
    if (m_fd >= 0)
        close(m_fd);
}

} // namespace zornes::lib
