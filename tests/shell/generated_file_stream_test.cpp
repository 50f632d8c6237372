/*
 * Stores files through GeneratedFileStore and opens them again by id with openGeneratedFile,
 * checking the length, content type and bytes of the returned stream. The id is what
 * generatedFileId extracts from the stored address, and it is looked up in the same files folder.
 * Names that match no stored file must give an empty result, including ones that would lead out of
 * that folder.
 */
#include "shell/generated_file_stream.hpp"

#include "core/tools/generated_file_store.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace zornes::shell {
namespace {

namespace fs = std::filesystem;

class GeneratedFileStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        m_root = fs::temp_directory_path() / ("zornes-file-stream-" + std::to_string(getpid()));
        fs::create_directories(m_root / "files");
        std::ofstream(m_root / "secret.txt") << "outside the files folder";
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string store(std::vector<uint8_t> data, std::string mime) const
    {
        tools::GeneratedFileStore files(m_root / "files");
        auto address = files.store({"name", std::move(data), std::move(mime)});
        EXPECT_TRUE(address);
        return *tools::generatedFileId(*address);
    }

    static std::vector<uint8_t> readAll(GInputStream* stream)
    {
        std::vector<uint8_t> bytes;
        uint8_t chunk[1 << 16];
        for (;;) {
            GError* error = nullptr;
            const gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &error);
            EXPECT_EQ(error, nullptr) << (error ? error->message : "");
            // Zero marks the end of the stream and -1 an error, so both end the loop; a single
            // read may return fewer bytes than the chunk holds.
            if (got <= 0)
                return bytes;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
    }

    fs::path m_root;
};

TEST_F(GeneratedFileStreamTest, ServesALargeFileAsAStreamOfItsBytes)
{
    std::vector<uint8_t> data(96u << 20);
    // Bytes depend on their position, for example 0 at index 0 and 187 at index 1, so a lost or
    // swapped chunk shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    const std::string id = store(data, "video/mp4");

    auto opened = openGeneratedFile(m_root / "files", id);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->length, static_cast<int64_t>(data.size()));
    EXPECT_EQ(opened->contentType, "video/mp4");
    // A stream over the file itself, not a copy of its bytes in memory.
    EXPECT_TRUE(G_IS_FILE_INPUT_STREAM(opened->stream.get()));
    EXPECT_TRUE(readAll(opened->stream.get()) == data);
}

TEST_F(GeneratedFileStreamTest, AStoredFileWithoutATypeIsServedAsBytes)
{
    const std::string id = store({1, 2, 3}, "not a type");
    auto opened = openGeneratedFile(m_root / "files", id);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->length, 3);
    EXPECT_EQ(opened->contentType, "application/octet-stream");
    EXPECT_EQ(readAll(opened->stream.get()), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(GeneratedFileStreamTest, RefusesWhatNamesNoStoredFile)
{
    const std::string id = store({7}, "text/plain");
    // This folder's name has the form of an id, so the form alone cannot be the reason to refuse
    // it.
    fs::create_directory(m_root / "files" / std::string(32, 'a'));
    const std::vector<std::string> refused = {
        "0123456789abcdef0123456789abcdef", // no such file
        std::string(32, 'a'),               // a folder
        "../secret.txt",
        "%2e%2e/secret.txt",
        id + ".type",
        id.substr(0, 31),
        "",
    };
    for (const auto& bad : refused)
        EXPECT_FALSE(openGeneratedFile(m_root / "files", bad)) << bad;
    // The real id still opens, so the refusals above are not due to a wrong folder.
    EXPECT_TRUE(openGeneratedFile(m_root / "files", id));
}

} // namespace
} // namespace zornes::shell
