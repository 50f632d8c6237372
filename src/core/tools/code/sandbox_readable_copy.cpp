// Copying sandboxed programs where the sandbox's user can read them.
#include "core/tools/code/sandbox_readable_copy.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zornes::tools::code {

namespace {

std::mutex copiesMutex;
/// The copies' folder once made, and each source's copy in it.
std::string copiesFolder;
std::map<std::string, std::string> copies;

void removeCopies()
{
    std::error_code ignored;
    fs::remove_all(copiesFolder, ignored);
}

/// A fresh folder of root's alone (mkdtemp makes it 0700), then opened for reading once its files are in.
const std::string& folderForCopies()
{
    if (copiesFolder.empty()) {
        std::string pattern = "/tmp/zornes-sandbox-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        copiesFolder = pattern;
        std::atexit(removeCopies);
    }
    return copiesFolder;
}

} // namespace

std::string sandboxReadablePath(const std::string& file)
{
    if (::geteuid() != 0)
        return file;
    std::lock_guard lock(copiesMutex);
    auto& copy = copies[file];
    if (copy.empty()) {
        const fs::path folder = folderForCopies();
        const fs::path target = folder / (std::to_string(copies.size()) + "-" + fs::path(file).filename().string());
        fs::copy_file(file, target);
        // Read and run by others, written by no one but root.
        fs::permissions(target, fs::perms(0755), fs::perm_options::replace);
        fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
        copy = target.string();
    }
    return copy;
}

} // namespace zornes::tools::code
