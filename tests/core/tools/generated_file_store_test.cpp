#include "core/tools/generated_file_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace zornes::tools {
namespace {

TEST(GeneratedFileStore, AStoredFileIsReadBackByItsAddressAndNoOtherNameReadsAnything)
{
    const auto folder = std::filesystem::temp_directory_path() / ("generated-files-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    GeneratedFileStore store(folder);
    auto first = store.store(gateway::GeneratedFile{"a.png", {1, 2, 3}, "image/png"});
    auto second = store.store(gateway::GeneratedFile{"a.png", {4}, ""});
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->starts_with("zornes://files/"));
    EXPECT_NE(*first, *second);
    auto read = readGeneratedFile(folder, first->substr(GENERATED_FILES_ORIGIN.size()));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(read->mimeType, "image/png");
    EXPECT_EQ(readGeneratedFile(folder, second->substr(GENERATED_FILES_ORIGIN.size()))->mimeType,
              "application/octet-stream");
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    std::ofstream(folder.parent_path() / "secret.txt") << "x";
    const std::string id = first->substr(GENERATED_FILES_ORIGIN.size());
    for (std::string bad : {std::string("../secret.txt"), id + ".type", id.substr(1), std::string(32, 'A'),
                            std::string(32, '0'), std::string()})
        EXPECT_FALSE(readGeneratedFile(folder, bad)) << bad;
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace zornes::tools
