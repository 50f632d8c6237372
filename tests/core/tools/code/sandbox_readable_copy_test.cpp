// Where a sandbox binds a program from: as root, a copy with the same bytes in
// a fresh folder of root's that others may read but not write, made once per
// file; otherwise the file itself.
#include "core/tools/code/sandbox_readable_copy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zornes::tools::code {
namespace {

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SandboxReadableCopy, AsRootTheProgramIsCopiedOnceIntoAPrivateFolderOthersCanOnlyRead)
{
    const std::string program = ZORNES_JS_WORKER;
    const std::string path = sandboxReadablePath(program);
    if (::geteuid() != 0) {
        EXPECT_EQ(path, program);
        return;
    }
    ASSERT_NE(path, program);
    EXPECT_EQ(sandboxReadablePath(program), path);
    EXPECT_EQ(contents(path), contents(program));

    const fs::path folder = fs::path(path).parent_path();
    EXPECT_EQ(folder.parent_path(), "/tmp");
    EXPECT_NE(folder.filename(), "zornes-sandbox-XXXXXX");
    for (const fs::path& made : {folder, fs::path(path)}) {
        struct stat info {};
        ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
        EXPECT_EQ(info.st_uid, 0u) << made;
        EXPECT_EQ(info.st_mode & 07777, 0755u) << made;
        EXPECT_FALSE(S_ISLNK(info.st_mode)) << made;
    }
}

} // namespace
} // namespace zornes::tools::code
