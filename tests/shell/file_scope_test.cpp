/*
 * Checks how FileScope admits paths and, on top of it, the operations of FileFacility, on a real
 * folder tree with symbolic links. A path is resolved first and then compared with the allowed
 * roots, and what comes back is the resolved path. Being inside the scope is not enough to read or
 * write a file: the facility also wants a grant for it, which the test adds to the shared
 * FileGrants between calls.
 */
#include "shell/file_facility.hpp"
#include "shell/file_scope.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <optional>

namespace zornes::shell {
namespace {

namespace fs = std::filesystem;

class FileScopeTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zornes-scope-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Admitted paths come back resolved, so the root has to be resolved too; if /tmp were
        // itself a link, the expected paths would not match.
        m_root = fs::canonical(pattern);
        fs::create_directories(m_root / "home/u/docs");
        // home/u2 begins with the same characters as home/u, so a plain text prefix test would let
        // it in.
        fs::create_directories(m_root / "home/u2");
        fs::create_directories(m_root / "outside");
        write(m_root / "home/u/notes.txt", "mine");
        write(m_root / "home/u2/notes.txt", "theirs");
        write(m_root / "outside/secret.txt", "secret");
        fs::create_directory_symlink(m_root / "outside", m_root / "home/u/link-out");
        fs::create_symlink(m_root / "outside/secret.txt", m_root / "home/u/secret-link.txt");
        // The link exists but its target does not, so writing through it would create a file
        // outside home/u.
        fs::create_symlink(m_root / "outside/not-there.txt", m_root / "home/u/dangling.txt");
        fs::create_symlink(m_root / "home/u/notes.txt", m_root / "home/u/docs/inner-link.txt");
    }
    void TearDown() override { fs::remove_all(m_root); }

    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    FileScope scope() const
    {
        fs::path home = m_root / "home/u";
        // Four patterns give one root: $HOME and $DOCUMENT name the same folder and count once,
        // $DESKTOP and $DOWNLOAD have none.
        return FileScope({"$HOME/**", "$DESKTOP/**", "$DOCUMENT/**", "$DOWNLOAD/**"},
                         [home](const std::string& name) -> std::optional<fs::path> {
                             if (name == "$HOME" || name == "$DOCUMENT")
                                 return home;
                             return std::nullopt; // unset folders are skipped
                         });
    }

    fs::path m_root;
};

TEST_F(FileScopeTest, ResolvesBeforeComparingWholeComponents)
{
    struct Case {
        std::string path; // relative to the test root unless absolute-looking
        bool allow_missing;
        std::optional<std::string> admitted_as;
    };
    // allow_missing lets just the last component be absent: home/u/new.txt passes with it and
    // fails without it, while home/u/no-folder/new.txt fails even with it. The root itself is
    // admitted, its parent is not.
    const Case cases[] = {
        {"home/u/notes.txt", false, "home/u/notes.txt"},
        {"home/u/new.txt", true, "home/u/new.txt"},
        {"home/u/new.txt", false, std::nullopt},
        {"home/u/docs/../notes.txt", false, "home/u/notes.txt"},
        {"home/u/./docs/./inner-link.txt", false, "home/u/notes.txt"},
        {"home/u/../u2/notes.txt", false, std::nullopt},
        {"home/u2/notes.txt", false, std::nullopt},
        {"home/u2/new.txt", true, std::nullopt},
        {"home/u/link-out/secret.txt", false, std::nullopt},
        {"home/u/link-out/new.txt", true, std::nullopt},
        {"home/u/secret-link.txt", false, std::nullopt},
        {"home/u/dangling.txt", true, std::nullopt},
        {"home/u/no-folder/new.txt", true, std::nullopt},
        {"home/u/..", true, std::nullopt},
        {"home/u", false, "home/u"},
    };
    FileScope files = scope();
    ASSERT_EQ(files.roots().size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto admitted = files.admit(m_root / c.path, c.allow_missing);
        if (c.admitted_as)
            EXPECT_EQ(admitted, std::optional<fs::path>(m_root / *c.admitted_as));
        else
            EXPECT_FALSE(admitted.has_value()) << *admitted;
    }
    EXPECT_FALSE(files.admit("home/u/notes.txt", false).has_value()) << "relative paths are refused";
}

TEST_F(FileScopeTest, ReadsAndWritesOnlyWhatTheDialogsHandedOver)
{
    FileScope files = scope();
    FileGrants grants;
    FileFacility facility(files, grants);
    // The reply has to arrive before call returns, because the optional is dereferenced right
    // after.
    auto call = [&](std::string_view op, nlohmann::json args) {
        std::optional<Result<nlohmann::json>> answer;
        Reply reply = [&](Result<nlohmann::json> result) { answer = std::move(result); };
        EXPECT_TRUE(facility.call(op, args, reply));
        return *answer;
    };
    std::string notes = (m_root / "home/u/notes.txt").string();
    std::string saved = (m_root / "home/u/docs/report.md").string();
    // Names the same file as saved by another spelling, so the grant has to be matched on the
    // resolved path.
    std::string saved_via_dots = (m_root / "home/u/docs/../docs/report.md").string();

    // Both files lie inside the scope; these two calls fail for want of a grant.
    auto refused = call("read_text_file", {{"path", notes}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "forbidden path: " + notes);
    EXPECT_FALSE(call("write_file", {{"path", saved}, {"contents", "# hi"}}));

    grants.grant_read(*files.admit(notes, false));
    grants.grant_write(*files.admit(saved, true));
    EXPECT_EQ(*call("read_text_file", {{"path", notes}}), "mine");
    EXPECT_EQ(*call("read_file", {{"path", notes}}), "bWluZQ==");
    EXPECT_TRUE(call("write_file", {{"path", saved_via_dots}, {"base64", "IyBoaQ=="}}));
    std::ifstream written(saved);
    std::string content((std::istreambuf_iterator<char>(written)), {});
    EXPECT_EQ(content, "# hi");

    // A grant is for that file only: its neighbour and the inner link's target stay closed for writing.
    EXPECT_FALSE(call("write_file", {{"path", (m_root / "home/u/docs/other.md").string()}, {"contents", "x"}}));
    // The link resolves to notes.txt, which was granted for reading, and that does not allow
    // writing.
    EXPECT_FALSE(call("write_file", {{"path", (m_root / "home/u/docs/inner-link.txt").string()}, {"contents", "x"}}));
    EXPECT_EQ(*call("exists", {{"path", notes}}), true);
    // A path out of scope yields an error instead of the value false.
    EXPECT_FALSE(call("exists", {{"path", (m_root / "outside/secret.txt").string()}}));
    nlohmann::json none = nlohmann::json::object();
    Reply unused = [](Result<nlohmann::json>) {};
    EXPECT_FALSE(facility.call("remove", none, unused));
}

} // namespace
} // namespace zornes::shell
