#include "core/tools/generated_file_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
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

TEST(GeneratedFileStore, AProducedFileIsWrittenOnTheWorkerWhileTheCoreGoesOn)
{
    const auto folder = std::filesystem::temp_directory_path() / ("generated-worker-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    core::WorkerPool worker(1);
    boost::asio::io_context core;
    // The worker's one thread is held until the core has had its turn.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    boost::asio::co_spawn(core, [&]() -> boost::asio::awaitable<void> {
        auto holding = worker.run([gate] { gate.wait(); return 0; });
        co_await std::move(holding);
    }, boost::asio::detached);
    std::optional<std::string> address;
    boost::asio::co_spawn(core, [&]() -> boost::asio::awaitable<void> {
        auto storing = storeOnWorker(worker, GeneratedFileStore(folder), gateway::GeneratedFile{"a.wav", {7, 8}, "audio/wav"});
        address = co_await std::move(storing);
    }, boost::asio::detached);
    bool answeredMeanwhile = false;
    boost::asio::post(core, [&] {
        answeredMeanwhile = !address && !std::filesystem::exists(folder);
        release.set_value();
    });
    core.run();
    EXPECT_TRUE(answeredMeanwhile) << "the file was written before the core could answer anything else";
    ASSERT_TRUE(address);
    auto read = readGeneratedFile(folder, address->substr(GENERATED_FILES_ORIGIN.size()));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->data, (std::vector<uint8_t>{7, 8}));
    std::filesystem::remove_all(folder);
}

TEST(GeneratedFileStore, OnlyAPlainMediaTypeIsKeptAndAddressesAreFoundInTextOnceEach)
{
    const auto folder = std::filesystem::temp_directory_path() / ("generated-types-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    GeneratedFileStore store(folder);
    auto address = store.store(gateway::GeneratedFile{"page", {'<'}, "text/html\r\nContent-Disposition: inline"});
    ASSERT_TRUE(address);
    EXPECT_EQ(readGeneratedFile(folder, *generatedFileId(*address))->mimeType, "application/octet-stream");

    const std::string a(32, 'a'), b(32, 'b');
    const std::string text = "[x](zornes://files/" + a + ") ![x](zornes://files/" + a + ") zornes://files/" + b +
                             " zornes://files/" + std::string(33, 'c') + " zornes://files/" + std::string(31, 'd') +
                             " zornes://files/" + std::string(32, 'E');
    EXPECT_EQ(generatedFileIdsIn(text), (std::vector<std::string>{a, b}));
    EXPECT_EQ(generatedFileId("zornes://files/" + a), a);
    EXPECT_FALSE(generatedFileId("zornes://files/" + a + "/x"));
    EXPECT_FALSE(generatedFileId("zornes://app/" + a));

    // An imported file keeps its id, and a second one under that id changes nothing.
    EXPECT_TRUE(store.keep(b, StoredFile{{1, 2}, "image/png"}));
    EXPECT_TRUE(store.keep(b, StoredFile{{9}, "text/plain"}));
    EXPECT_EQ(readGeneratedFile(folder, b)->data, (std::vector<uint8_t>{1, 2}));
    EXPECT_FALSE(store.keep("../escape", StoredFile{{1}, "text/plain"}));
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "escape"));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace zornes::tools
