/*
 * Checks where the data folder is placed and that it is open to its owner only. Each test points
 * the environment into a temporary folder, asks for the default directory, then reads the mode
 * back with stat. The environment belongs to the whole process, so a scoped helper puts each
 * variable back.
 */
#include "core/foundation/storage/data_directory.hpp"

#include "storage_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

namespace zornes::storage {
namespace {

/// Sets an environment variable for the scope of a test, restoring it after.
class ScopedEnv {
public:
    // Keeps the name as a pointer, so it must outlive the object, as the string literals used here
    // do.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
    {
        // Copied, because the pointer getenv returned may no longer be valid once the variable is
        // changed.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        // A variable that was not set before is removed again, not left behind as an empty one.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(DataDirectory, UsesAnAbsoluteXdgDataHomeElseTheHomeFolderAndCreatesItPrivate)
{
    testing::TempFolder folder;
    const auto xdg = folder.path() / "xdg";
    const auto home = folder.path() / "home";
    struct Case {
        const char* name;
        std::optional<std::string> xdgDataHome;
        std::filesystem::path expected;
    };
    const std::vector<Case> cases{
        {"absolute XDG_DATA_HOME", xdg.string(), xdg / "com.zornes.kestrivel.taveo"},
        {"relative XDG_DATA_HOME", std::string("relative/data"), home / ".local/share/com.zornes.kestrivel.taveo"},
        {"no XDG_DATA_HOME", std::nullopt, home / ".local/share/com.zornes.kestrivel.taveo"},
    };
    // Keeps the fallback cases out of the real home folder of whoever runs the tests.
    ScopedEnv homeEnv("HOME", home.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each pass, so one case's value is undone before the next sets its own.
        ScopedEnv xdgEnv("XDG_DATA_HOME", c.xdgDataHome);
        auto directory = defaultDataDirectory();
        ASSERT_TRUE(directory.has_value()) << directory.error().message;
        EXPECT_EQ(*directory, c.expected);
        struct stat info {};
        ASSERT_EQ(::stat(directory->c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // The folder exists by now, and finding it there must not count as a failure.
        EXPECT_TRUE(defaultDataDirectory().has_value());
    }
}

TEST(DataDirectory, AFolderOthersCouldReadIsMadePrivateAgainAtStart)
{
    testing::TempFolder folder;
    ScopedEnv xdgEnv("XDG_DATA_HOME", folder.path().string());
    const auto data = folder.path() / "com.zornes.kestrivel.taveo";
    std::filesystem::create_directories(data);
    // Set outright, since the mode create_directories leaves depends on the umask.
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    ASSERT_TRUE(defaultDataDirectory().has_value());
    struct stat info {};
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

} // namespace
} // namespace zornes::storage
