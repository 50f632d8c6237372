// A worker's reading connection only reads: a missing file stays missing and
// every read answers why, and a file that refuses writes is read without an
// error logged for it.
#include "core/foundation/storage/store_reader.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "storage_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include <unistd.h>

namespace zornes::storage {
namespace {

using testing::TempFolder;
using testing::status;

/// The error lines logged while it lives.
class ErrorLines {
public:
    ErrorLines()
        : m_previous(log::setSink([this](const log::LogLine& line) {
              std::lock_guard lock(m_mutex);
              if (line.level == log::Level::Error)
                  m_lines.push_back(line.message);
          }))
    {
    }
    ~ErrorLines() { log::setSink(m_previous); }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    log::Sink m_previous;
};

TEST(StoreReader, AMissingFileIsNotCreatedAndEveryReadAnswersAnErrorNamingIt)
{
    TempFolder folder;
    StoreReader reader(folder.file());
    const std::vector<std::pair<const char*, std::function<Result<void>()>>> reads{
        {"visit", [&] { return reader.visit(Store::Artifacts, [](Json) -> Result<void> { return {}; }); }},
        {"text", [&] { return status(reader.text(Store::Artifacts, "a1")); }},
        {"texts", [&] { return status(reader.texts(Store::Runs)); }},
        {"run", [&] { return status(reader.run(RunToRead{"r1", std::nullopt})); }},
        {"artifactTextsOfRun", [&] { return status(reader.artifactTextsOfRun("r1")); }},
        {"markovianFigures", [&] { return status(reader.markovianFigures("m1")); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        auto result = read();
        ASSERT_TRUE(result.has_error());
        EXPECT_EQ(result.error().code, STORAGE_UNAVAILABLE);
        EXPECT_NE(result.error().message.find(folder.file().string()), std::string::npos) << result.error().message;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file()));
}

TEST(StoreReader, AFileThatRefusesWritesIsReadWithoutAnErrorLogged)
{
    struct Case {
        const char* name;
        std::filesystem::perms mode;
    };
    std::vector<Case> cases{{"writable", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write}};
    // Permissions refuse writes only to someone other than root.
    if (::geteuid() != 0)
        cases.push_back({"file mode 0444", std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        {
            StorageService storage(folder.path());
            ASSERT_TRUE(storage.saveArtifact(Json{{"id", "a1"}, {"content", "kept"}}));
        }
        std::filesystem::permissions(folder.file(), c.mode);
        // The service says once that the file cannot be written; its workers do not say it again.
        StorageService storage(folder.path());
        ErrorLines errors;
        for (int worker = 0; worker < 2; ++worker) {
            auto text = StoreReader(folder.file()).text(Store::Artifacts, "a1");
            ASSERT_TRUE(text.has_value()) << text.error().message;
            ASSERT_TRUE(*text);
            EXPECT_EQ(Json::parse(**text).at("content"), "kept");
        }
        EXPECT_EQ(errors.lines(), std::vector<std::string>{});
    }
}

} // namespace
} // namespace zornes::storage
