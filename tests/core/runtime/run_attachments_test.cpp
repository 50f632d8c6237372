// The files a run hands to the runtime are read into data URLs on the worker
// pool: the records are those of the plain reading, and the core thread
// answers other work while a file is read.
#include "core/runtime/run_attachments.hpp"

#include "fakes/run_async.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace zornes::runtime {
namespace {

AttachmentFile fileOf(std::string name, std::string mime, std::string bytes)
{
    const auto size = static_cast<int64_t>(bytes.size());
    return AttachmentFile{std::move(name), std::move(mime), size, [bytes] { return std::optional(bytes); }};
}

TEST(RunAttachments, StagingOnThePoolGivesTheRecordsOfThePlainReading)
{
    const std::vector<AttachmentFile> files = {
        fileOf("photo.png", "image/png", "PNG"),
        fileOf("notes.txt", "text/plain", "not sent"),
        fileOf("brief.docx", "", "DOC"),
        AttachmentFile{"huge.mp4", "video/mp4", MAX_ATTACHMENT_BYTES + 1, [] { return std::optional<std::string>("x"); }},
        AttachmentFile{"gone.pdf", "application/pdf", 3, [] { return std::optional<std::string>(); }},
        fileOf("take.ogg", "audio/ogg", std::string(3000, '\x01')),
    };
    const Json expected = Json::array(
        {Json{{"kind", "image"}, {"url", "data:image/png;base64,UE5H"}, {"mime", "image/png"}, {"filename", "photo.png"}},
         Json{{"kind", "document"}, {"url", "data:application/octet-stream;base64,RE9D"}, {"filename", "brief.docx"}},
         readKestrivelAttachments({files[5]})[0]});
    EXPECT_EQ(readKestrivelAttachments(files), expected);
    core::WorkerPool pool;
    Json staged = fakes::runAsync([&](auto) { return readKestrivelAttachmentsOnPool(pool, files); });
    EXPECT_EQ(staged, expected);
}

TEST(RunAttachments, TheCoreThreadAnswersAPostedJobWhileAFileIsStaged)
{
    std::promise<void> answered;
    std::future<void> coreAnswered = answered.get_future();
    std::vector<std::string> order;
    std::thread::id coreThread = std::this_thread::get_id();
    std::thread::id readThread;
    // The read waits for the job posted to the core thread: staged inline, it would wait for itself.
    const std::vector<AttachmentFile> files = {AttachmentFile{"scan.pdf", "application/pdf", 4, [&] {
        readThread = std::this_thread::get_id();
        const bool ran = coreAnswered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        return ran ? std::optional<std::string>("%PDF") : std::nullopt;
    }}};
    core::WorkerPool pool;
    Json staged = fakes::runAsync([&](auto executor) -> boost::asio::awaitable<Json> {
        boost::asio::post(executor, [&] {
            order.push_back("core answered");
            answered.set_value();
        });
        auto staging = readKestrivelAttachmentsOnPool(pool, files);
        Json read = co_await std::move(staging);
        order.push_back("staged");
        co_return read;
    });
    EXPECT_NE(readThread, coreThread);
    EXPECT_EQ(order, (std::vector<std::string>{"core answered", "staged"}));
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged[0]["url"], "data:application/pdf;base64,JVBERg==");
}

} // namespace
} // namespace zornes::runtime
