// The data folder's lock across processes: a held lock refuses a second copy
// and names the holder; the lock of a copy that was killed, and a lock file it
// left, block nothing; a child process the holder started keeps no lock.
#include "lib/data_folder_lock.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zornes::lib {
namespace {

struct TempFolder {
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zornes-lock-XXXXXX").string();
        path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

/// A child process that takes the lock of `folder` and waits to be killed; returns once it holds it.
pid_t holdInAnotherProcess(const std::filesystem::path& folder)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        auto lock = DataFolderLock::acquire(folder);
        const char answer = lock ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char answer = 0;
    const bool held = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
    return held ? child : -1;
}

void killAndReap(pid_t child)
{
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
}

TEST(DataFolderLock, ASecondCopyIsRefusedUntilTheFirstLetsGo)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    {
        auto first = DataFolderLock::acquire(folder.path);
        ASSERT_TRUE(first) << first.error().message;
        auto second = DataFolderLock::acquire(folder.path);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().code, ALREADY_RUNNING);
        EXPECT_NE(second.error().message.find("already running (process " + std::to_string(getpid()) + ")"),
                  std::string::npos)
            << second.error().message;
        EXPECT_NE(second.error().message.find(folder.path.string()), std::string::npos);
    }
    EXPECT_TRUE(DataFolderLock::acquire(folder.path)) << "the lock outlived the copy that let it go";
}

TEST(DataFolderLock, AKilledCopyAndTheFileItLeftBlockNothing)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const pid_t holder = holdInAnotherProcess(folder.path);
    ASSERT_GT(holder, 0);
    auto whileHeld = DataFolderLock::acquire(folder.path);
    ASSERT_FALSE(whileHeld);
    EXPECT_NE(whileHeld.error().message.find("(process " + std::to_string(holder) + ")"), std::string::npos)
        << whileHeld.error().message;
    killAndReap(holder);
    ASSERT_TRUE(std::filesystem::exists(folder.path / DATA_FOLDER_LOCK_FILE));
    EXPECT_TRUE(DataFolderLock::acquire(folder.path)) << "the lock file of a killed copy blocked the next start";
}

TEST(DataFolderLock, AProgramTheHolderStartsKeepsNoLock)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    pid_t child = -1;
    {
        auto lock = DataFolderLock::acquire(folder.path);
        ASSERT_TRUE(lock) << lock.error().message;
        // As the web processes and the Python worker are started: the holder's descriptors are inherited unless closed on exec.
        char sleepName[] = "sleep";
        char seconds[] = "300";
        char* argv[] = {sleepName, seconds, nullptr};
        ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    }
    auto after = DataFolderLock::acquire(folder.path);
    EXPECT_TRUE(after) << "a program the holder started kept its lock: " << (after ? "" : after.error().message);
    killAndReap(child);
}

} // namespace
} // namespace zornes::lib
