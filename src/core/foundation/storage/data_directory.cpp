/*
 * Finds the user's data folder, creates it when missing and sets it to owner-only before handing
 * back its path. The parents are made first, because `mkdir` creates a single level. Each step
 * that fails ends the call with a "storage_unavailable" error, so a returned path was a folder
 * whose mode had just been set.
 */
#include "core/foundation/storage/data_directory.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace zornes::storage {

namespace {

std::filesystem::path homeDirectory()
{
    // A relative HOME is passed over, since its meaning would change with the working directory.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    // The empty path tells the caller that neither source gave a home.
    return {};
}

} // namespace

Result<std::filesystem::path> defaultDataDirectory()
{
    std::filesystem::path dataHome;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        dataHome = xdg;
    } else {
        const auto home = homeDirectory();
        if (home.empty())
            return makeError("storage_unavailable", "Cannot find the home folder for the application data");
        dataHome = home / ".local" / "share";
    }

    std::error_code error;
    std::filesystem::create_directories(dataHome, error);
    if (error)
        return makeError("storage_unavailable", "Cannot create " + dataHome.string() + ": " + error.message());
    const auto folder = dataHome / APP_IDENTIFIER;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return makeError("storage_unavailable", "Cannot create " + folder.string() + ": " + std::strerror(errno));
    // EEXIST was let through above for a folder left by an earlier start, but it also covers a
    // plain file of that name, which is caught here.
    if (!std::filesystem::is_directory(folder, error))
        return makeError("storage_unavailable", folder.string() + " is not a folder");
    // An older folder, or one another program loosened, is owner-only again from this start on.
    if (::chmod(folder.c_str(), 0700) != 0)
        return makeError("storage_unavailable", "Cannot make " + folder.string() + " private: " + std::strerror(errno));
    return ok(folder);
}

} // namespace zornes::storage
