// A send's options read on the worker pool: the files, their attachment block
// and the refusals are those of the plain reading, and the core thread
// answers other work while a large file is decoded.
#include "core/runs/send_options_on_pool.hpp"

#include "core/foundation/base64.hpp"
#include "core/foundation/result.hpp"
#include "core/runs/composer_attachments.hpp"
#include "fakes/run_async.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace zornes::runs {
namespace {

namespace asio = boost::asio;

using Bytes = std::vector<uint8_t>;

// Copies the characters as they stand, so multi-byte UTF-8 in a literal reaches the file as the
// same bytes.
Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Builds one entry of `options.attachments`. An empty MIME type is still sent as a field, not left
// out.
Json fileJson(std::string name, std::string mimeType, const Bytes& bytes)
{
    return Json{{"name", std::move(name)}, {"mimeType", std::move(mimeType)}, {"data", base64Encode(bytes)}};
}

/// What a reading of the options gives: the files, their block, or the refusal.
struct Reading {
    std::vector<std::tuple<std::string, std::string, Bytes>> files;
    std::string block;
    std::string refusal;

    // Compares files, block and refusal together, so one EXPECT_EQ on two readings covers every
    // name, type and byte.
    bool operator==(const Reading&) const = default;
};

void PrintTo(const Reading& reading, std::ostream* out)
{
    // GoogleTest calls this when a comparison fails. Sizes stand in for the bytes and the block is
    // cut at 400 characters, which keeps the message readable.
    for (const auto& [name, mimeType, data] : reading.files)
        *out << name << " (" << mimeType << ", " << data.size() << " bytes) ";
    *out << "block: " << reading.block.substr(0, 400) << " refusal: " << reading.refusal;
}

Reading readingOf(const SendOptions& options)
{
    Reading reading;
    for (const auto& file : options.attachments)
        reading.files.emplace_back(file.name, file.mimeType, file.data);
    reading.block = options.attachmentBlock;
    return reading;
}

// Files and block stay empty, and the ": " keeps the text from being empty, so a refusal can't
// equal a reading that succeeded.
Reading refusalOf(const CoreError& error)
{
    return Reading{{}, {}, error.code() + ": " + error.what()};
}

Reading inlineReading(const Json& options)
{
    try {
        SendOptions read = sendOptionsFromJson(options);
        // The plain reading needs this second step for the block; the pooled one is expected to
        // bring its block along.
        read.attachmentBlock = attachmentBlockOf(read.attachments);
        return readingOf(read);
    } catch (const CoreError& error) {
        return refusalOf(error);
    }
}

Reading pooledReading(core::WorkerPool& pool, const Json& options)
{
    try {
        // An error thrown inside the coroutine has to come out of runAsync here, or the refusal
        // could not be compared.
        return readingOf(fakes::runAsync([&](auto) { return readSendOptionsOnPool(pool, Json{{"options", options}}); }));
    } catch (const CoreError& error) {
        return refusalOf(error);
    }
}

TEST(SendOptionsOnPool, ReadingOnThePoolGivesTheFilesBlockAndRefusalsOfThePlainReading)
{
    struct Case {
        const char* what;
        Json attachments;
        /// A text the plain reading's block or refusal holds, so that the case shows something.
        std::string shows;
    };
    // In "binary", 0xC3 opens a two-byte UTF-8 sequence but 0x28 can't continue it, so the block
    // shows the replacement character (EF BF BD) followed by "(". In "bad Base64" a good file
    // comes first, and the expected reading still holds no files.
    const std::vector<Case> cases = {
        {"text", Json::array({fileJson("notes.md", "text/markdown", bytesOf("# Totals\nnorth 12 \xE2\x80\x93 south 9"))}),
         "north 12 \xE2\x80\x93 south 9"},
        {"binary", Json::array({fileJson("logo.png", "image/png", Bytes{0x89, 'P', 'N', 'G', 0x00, 0xFF}),
                                fileJson("raw.txt", "", Bytes{'o', 'k', 0xC3, 0x28})}),
         "ok\xEF\xBF\xBD("},
        {"bad Base64",
         Json::array({fileJson("a.txt", "text/plain", bytesOf("fine")),
                      Json{{"name", "b.txt"}, {"data", "not*base64"}}}),
         "`options.attachments[].data` must be Base64"},
        {"empty file", Json::array({fileJson("empty.txt", "text/plain", Bytes{})}), "[file: empty.txt]"},
        {"no files", Json::array(), ""},
    };
    core::WorkerPool pool;
    // One pool serves all cases, so the cases after "bad Base64" also show that a refusal leaves
    // the pool usable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json options = Json{{"workflowMode", "research"}, {"attachments", c.attachments}};
        const Reading expected = inlineReading(options);
        EXPECT_NE((expected.block + expected.refusal).find(c.shows), std::string::npos);
        EXPECT_EQ(pooledReading(pool, options), expected);
    }
}

TEST(SendOptionsOnPool, TheCoreThreadAnswersAPostedJobWhileALargeAttachmentIsDecoded)
{
    // 20,971,520 bytes, which makes about 28 million characters of Base64.
    const Bytes log(20u * 1024u * 1024u, 'a');
    const Json params = {{"options", {{"attachments", Json::array({fileJson("build.log", "text/plain", log)})}}}};
    std::vector<std::string> order;
    core::WorkerPool pool;
    SendOptions options = fakes::runAsync([&](auto executor) -> asio::awaitable<SendOptions> {
        // Queued before the reading starts, it can run only once the coroutine gives up the core
        // thread. Decoding on that thread without suspending would put "decoded" first.
        asio::post(executor, [&] { order.push_back("core answered"); });
        auto reading = readSendOptionsOnPool(pool, params);
        SendOptions read = co_await std::move(reading);
        order.push_back("decoded");
        co_return read;
    });
    EXPECT_EQ(order, (std::vector<std::string>{"core answered", "decoded"}));
    ASSERT_EQ(options.attachments.size(), 1u);
    EXPECT_EQ(options.attachments[0].data, log);
    // The data keeps the whole log while the block holds exactly 12,000 of its characters: the
    // text searched for has the file's heading right before them and the truncation mark right
    // after.
    EXPECT_NE(options.attachmentBlock.find("[file: build.log]\n" + std::string(12'000, 'a') + "\n…(truncated)"),
              std::string::npos);
}

} // namespace
} // namespace zornes::runs
