/*
 * Builds the two JSON documents that describe a running bridge and puts them on disk.
 * write_discovery_files takes the home folder from the options, prepares the private folder, then
 * writes the discovery file and, when the executable path is known, the app file. Both go through
 * write_bridge_file, which fills a fresh temporary file and renames it over the target. Failures
 * come back as Result errors, except that of the app file, which is only logged.
 */
#include "agent_bridge/discovery_files.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zornes::agent_bridge {

namespace fs = std::filesystem;

namespace {

std::string system_message(int error) { return std::generic_category().message(error); }

Error could_not_write(const fs::path& path, int error)
{
    return makeError("start_failed", "could not write " + path.string() + ": " + system_message(error));
}

// Creates the folder (and missing parents) and leaves it readable by its owner only.
Result<void> ensure_private_folder(const fs::path& folder)
{
    std::error_code ec;
    // An existing folder is no error here, so the chmod below also tightens one that was left with
    // wider access. Only the last folder gets 0700; parents created on the way keep the default
    // mode.
    fs::create_directories(folder, ec);
    if (!ec && ::chmod(folder.c_str(), 0700) != 0)
        ec = std::error_code(errno, std::generic_category());
    if (ec)
        return makeError("start_failed", "could not create " + folder.string() + ": " + ec.message());
    return {};
}

} // namespace

SortedJson agent_bridge_discovery(std::string_view app_version, const std::optional<fs::path>& exe, int64_t pid,
                                  uint16_t port, uint64_t started_at, std::string_view token, std::string_view url)
{
    // An unknown executable is written as null, so the key is present either way.
    return SortedJson{{"appVersion", app_version},
                      {"exe", exe ? SortedJson(exe->string()) : SortedJson(nullptr)},
                      {"pid", pid},
                      {"port", port},
                      {"protocol", 1},
                      {"startedAt", started_at},
                      {"token", token},
                      {"url", url}};
}

SortedJson app_discovery(std::string_view app_version, const fs::path& exe, uint64_t updated_at)
{
    return SortedJson{{"appVersion", app_version}, {"exe", exe.string()}, {"updatedAt", updated_at}};
}

Result<void> write_bridge_file(const fs::path& path, std::string_view bytes)
{
    fs::path temporary = path;
    // The temporary file sits beside its target because rename replaces a file atomically only
    // within one file system. The random suffix keeps two writers from sharing a name.
    temporary += ".tmp-" + secureRandomHex(8);
    // The mode is given at creation, so there is no moment when others could open the file. O_EXCL
    // refuses a name that already exists, and O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return could_not_write(path, errno);
    int failure = 0;
    // One write may take fewer bytes than asked. If the first of 500 bytes takes 300, the next
    // starts at offset 300 with 200 left. An interrupted call (EINTR) changes neither counter and
    // is simply repeated.
    for (std::size_t written = 0; written < bytes.size() && failure == 0;) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno != EINTR)
            failure = errno;
        else if (n > 0)
            written += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so that a crash does not leave the final name
    // pointing at contents that never reached the disk.
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    // The close runs after a failure too, or the descriptor would leak; the earlier error is the
    // one kept.
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        failure = errno;
    // The cause was saved in failure beforehand, so unlink changing errno cannot alter the
    // message. The target still has its previous contents, if it had any.
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return could_not_write(path, failure);
    }
    return {};
}

Result<fs::path> write_discovery_files(const BridgeOptions& options, uint16_t port, std::string_view url,
                                       std::string_view token, std::string_view app_version)
{
    // An unset callback is turned into an error result, so both ways of having no home folder take
    // the same exit below.
    auto home = options.home_folder ? options.home_folder()
                                    : Result<fs::path>(makeError("no_home", "no home folder source"));
    if (!home)
        return makeError("start_failed", "no home directory: " + home.error().message);
    fs::path folder = *home / DISCOVERY_FOLDER;
    if (auto made = ensure_private_folder(folder); !made)
        return made.error();

    std::optional<fs::path> exe = options.executable_path ? options.executable_path() : std::nullopt;
    fs::path discovery = folder / DISCOVERY_FILE;
    auto body = agent_bridge_discovery(app_version, exe, ::getpid(), port, now_millis(), token, url);
    if (auto written = write_bridge_file(discovery, dumpJson(body, 2)); !written)
        return written.error();

    if (exe) {
        // app.json is a convenience for other tools; a failure to write it is not the start's failure.
        auto app = app_discovery(app_version, *exe, now_millis());
        if (auto written = write_bridge_file(folder / APP_FILE, dumpJson(app, 2)); !written)
            log::warn("[agent-bridge]", "{}", written.error().message);
    }
    return ok(std::move(discovery));
}

} // namespace zornes::agent_bridge
