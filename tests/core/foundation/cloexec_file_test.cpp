// A file opened through `CloexecFile` stays out of a program the process
// starts, in every open mode, and reads and writes like an fstream.
#include "core/foundation/cloexec_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

// POSIX leaves it to the program to declare this variable. The child gets it as its environment,
// so the shell can find `ls` through PATH.
extern char** environ;

namespace zornes {
namespace {

std::filesystem::path freshFolder(const std::string& name)
{
    // The process id keeps test processes running at the same time out of each other's folders. A
    // leftover folder of an earlier process with the same id is removed first.
    auto folder = std::filesystem::temp_directory_path() / ("zornes-cloexec-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

/// What a child started now sees of its open descriptors, as `ls -l /proc/self/fd` lists them.
std::string childDescriptors(const std::filesystem::path& folder)
{
    const std::filesystem::path listing = folder / "child-fds.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child itself opens the listing as its standard output, so the parent holds no descriptor
    // for it that could show up in the result.
    posix_spawn_file_actions_addopen(&actions, 1, listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptors without the close-on-exec flag pass through the shell into `ls`, whose own
    // `/proc/self` is what gets listed.
    const char* argv[] = {"/bin/sh", "-c", "ls -l /proc/self/fd", nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    int status = 0;
    // The listing is complete only once the child has ended, so it is read after this wait.
    waitpid(child, &status, 0);
    std::ifstream in(listing);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CloexecFile, AFileItOpensIsNotInheritedByAChildInAnyMode)
{
    struct Case {
        const char* label;
        // Returns the common base, so plain streams and `CloexecFile` fit one table. The file
        // stays open as long as the pointer is held.
        std::function<std::shared_ptr<std::ios>(const std::filesystem::path&)> open;
        bool inherited;
    };
    const Case cases[] = {
        // The probe sees a plain fstream's file: the child inherits it.
        {"std::ofstream", [](const auto& p) { return std::make_shared<std::ofstream>(p, std::ios::binary); }, true},
        {"read", [](const auto& p) { return std::make_shared<CloexecFile>(p, std::ios::in | std::ios::binary); }, false},
        {"write", [](const auto& p) { return std::make_shared<CloexecFile>(p, std::ios::out | std::ios::trunc); }, false},
        {"append", [](const auto& p) { return std::make_shared<CloexecFile>(p, std::ios::app); }, false},
        {"read and write", [](const auto& p) { return std::make_shared<CloexecFile>(p, std::ios::in | std::ios::out); },
         false},
    };
    auto folder = freshFolder("child");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto file = folder / (std::string("open-") + std::to_string(&c - cases) + ".bin");
        // The file must exist beforehand, because the two modes that include `in` without `trunc`
        // do not create it. This temporary stream closes at the end of the statement, so it cannot
        // leak into the child.
        std::ofstream(file) << "x";
        auto stream = c.open(file);
        // A stream that failed to open would also be absent from the child, and the `false` rows
        // would pass without testing anything.
        ASSERT_TRUE(*stream);
        const std::string seen = childDescriptors(folder);
        // Proves the probe worked: `ls` lists at least the `/proc` folder it is reading. An empty
        // listing would otherwise look like a file that was not inherited.
        ASSERT_NE(seen.find("/proc/"), std::string::npos) << seen;
        EXPECT_EQ(seen.find(file.string()) != std::string::npos, c.inherited) << seen;
    }
}

TEST(CloexecFile, ReadsWritesAppendsAndFailsLikeAnFstream)
{
    auto folder = freshFolder("io");
    const auto file = folder / "data.bin";
    {
        CloexecFile out(file, std::ios::out | std::ios::binary | std::ios::trunc);
        out << "first\n";
        // The explicit length of 6 carries the leading zero byte, at which a C string would end.
        out.write("\0bytes", 6);
        out.close();
        EXPECT_TRUE(out);
        EXPECT_FALSE(out.is_open());
    }
    {
        CloexecFile more(file, std::ios::app);
        more << "\nlast";
    }
    CloexecFile in(file, std::ios::in | std::ios::binary);
    ASSERT_TRUE(in.is_open());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "first");
    const std::string rest(std::istreambuf_iterator<char>(in), {});
    // `getline` took "first" and its newline. What remains is the 6 bytes written next and the 5
    // appended, 11 in all, with the length given because of the zero byte.
    EXPECT_EQ(rest, std::string("\0bytes\nlast", 11));

    CloexecFile missing(folder / "missing.bin", std::ios::in);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.is_open());
    // Opening for writing creates a file but not the folder above it.
    CloexecFile nowhere(folder / "no-such-folder" / "x.bin", std::ios::out);
    EXPECT_FALSE(nowhere);
}

} // namespace
} // namespace zornes
