// The file tools run through the agent tool executor on small files made here,
// and read back with the real readers; bad input ends in a clear error.
#include "tool_fixtures.hpp"

#include "core/foundation/base64.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/tools/agent_tool_executor.hpp"
#include "core/tools/documents/document_workers.hpp"
#include "core/tools/files/file_tools.hpp"
#include "core/tools/files/input_file.hpp"

#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <algorithm>
#include <functional>
#include <string_view>

namespace zornes::tools {
namespace {

using namespace testing;
using gateway::ToolOutput;

// What one call left behind: the output if it returned, or the exception's text if it threw.
struct ToolRun {
    ToolOutput output;
    std::string error;
};

// The tools with their default limits, on real document workers and a pool of their own. One
// instance serves all cases of a test, so later cases also run on whatever the earlier ones left
// warm.
class FileTools : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so the tools can be given references to
    // the pool and the workers.
    FileTools() { addFileTools(m_executor.operations(), m_pool, m_documents); }

    // Blocks until the call is over and reports an exception as text, which lets a table of cases
    // run on after a refusal.
    ToolRun run(const std::string& type, Json payload, CancelSignal signal = nullptr)
    {
        ToolRun result;
        try {
            result.output = fakes::runAsyncOn(m_context, [&](auto) -> boost::asio::awaitable<ToolOutput> {
                // Copies the payload into a task of its own, so the Json of the run stays as it
                // was.
                gateway::ToolTask task{type, payload, signal};
                auto running = m_executor.executeTask(std::move(task));
                co_return co_await std::move(running);
            });
        } catch (const std::exception& error) {
            result.error = error.what();
        }
        return result;
    }

    // The context outlives the document workers, whose warm workers stay on it between runs.
    boost::asio::io_context m_context;
    // Built from the executor of the context above, so the two must stay in this order.
    documents::DocumentWorkers m_documents{m_context.get_executor()};
    // Two threads matter to the test with the waiting audio: with one, a single conversion could
    // fill the pool; with more, a blocked thread could go unnoticed.
    core::WorkerPool m_pool{2};
    AgentToolExecutor m_executor;
};

// Encoded once and shared by the cases. Its width is twice its height, so a wrong aspect shows in
// the numbers, and its left and right halves differ in colour, so its content can be checked too.
const Bytes& png400x200()
{
    static const Bytes bytes = makeImage(400, 200, ".png");
    return bytes;
}

// Kept in one place because a case looks for exactly these bytes inside a PDF; the input and the
// bytes looked for are the same object.
const Bytes& jpeg30x20()
{
    static const Bytes bytes = makeImage(30, 20, ".jpg");
    return bytes;
}

// Looks for the needle as one unbroken run, so a match on a whole file means it was embedded as it
// is.
bool contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// For names inside binary files, such as a PDF filter; the view carries no terminating zero into
// the search.
bool contains(const Bytes& haystack, std::string_view needle)
{
    return contains(haystack, Bytes(needle.begin(), needle.end()));
}

// Reads the rate from the file's own header, not from the tool's metadata. It is stored at byte
// 24, lowest byte first: 0x80 0x3E 0 0 is 128 + 62 × 256 = 16000.
uint32_t wavSampleRate(const Bytes& wav)
{
    EXPECT_GE(wav.size(), 28u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The last byte is widened to unsigned first, since a value of 128 or more shifted by 24 would
    // not fit an int.
    return wav[24] | (wav[25] << 8) | (wav[26] << 16) | (static_cast<uint32_t>(wav[27]) << 24);
}

// One row of the table: a call and what must hold for its output. The payload is a function, so
// files are made only when their case runs.
struct OperationCase {
    const char* label;
    const char* type;
    std::function<Json()> payload;
    std::function<void(const ToolOutput&)> check;
};

TEST(InputFile, BinaryBytesMoveOutOfTheArgumentsAndTextIsDecoded)
{
    Json payload = {{"input", {{"name", "clip.wav"}, {"data", Json::binary(std::vector<uint8_t>(2048, 9))}}},
                    {"inputs", Json::array({Json{{"name", "a.txt"}, {"data", "aGk="}},
                                            Json{{"name", "b.txt"}, {"data", Json::binary(std::vector<uint8_t>{1, 2})}}})}};
    // The address is noted before the call, so the comparison below can tell a move from a copy
    // with equal contents.
    const uint8_t* bytes = payload["input"]["data"].get_binary().data();
    // The call changes the payload: the bytes leave it, and the argument is an empty binary
    // afterwards. A caller that still needs them has to keep its own copy.
    InputFile file = takeInputFile(payload, "input");
    EXPECT_EQ(file.name, "clip.wav");
    EXPECT_EQ(file.data.data(), bytes) << "the bytes are the arguments' own, not a copy";
    EXPECT_EQ(file.data.size(), 2048u);
    EXPECT_TRUE(payload["input"]["data"].get_binary().empty());

    // The two entries carry their data in different forms, base64 text for "hi" and raw bytes, so
    // each one has to be judged by itself.
    std::vector<InputFile> files = takeInputFiles(payload, "inputs");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].data, (std::vector<uint8_t>{'h', 'i'}));
    EXPECT_EQ(files[1].data, (std::vector<uint8_t>{1, 2}));

    // A name without data is a reference that was not filled in; it must throw and not become an
    // empty file.
    Json unresolved = {{"input", {{"name", "gone.png"}}}};
    EXPECT_THROW(takeInputFile(unresolved, "input"), CoreError);
}

// Every output is opened again with a reader for its format, so a wrong name, type or metadata
// cannot hide behind the tool's own word.
TEST_F(FileTools, EachOperationMakesWhatTheRealReadersRead)
{
    // The name has no extension, so the cases show which tools add one. The payload lambdas hold
    // this by reference and run before the test ends.
    const Json png = fileArg("photo", png400x200(), "image/png");
    const std::vector<OperationCase> cases = {
        {"convert to webp names photo.webp", "image_convert",
         [&] { return Json{{"input", png}, {"targetFormat", "webp"}}; },
         [](const ToolOutput& out) {
             // An ASSERT in these lambdas leaves only the lambda, which protects the lines that
             // use the output; the loop then goes on with the next case.
             ASSERT_TRUE(out.binary);
             EXPECT_EQ(out.binary->name, "photo.webp");
             EXPECT_EQ(out.binary->mimeType, "image/webp");
             ImageInfo info = readImage(out.binary->data);
             // The loader is chosen from the bytes, so this proves the format itself and not just
             // the label put on it.
             EXPECT_EQ(info.loader, "webpload_buffer");
             EXPECT_EQ(info.width, 400);
             EXPECT_EQ(out.binary->metadata, (Json{{"width", 400}, {"height", 200}}));
         }},
        {"a name whose only dot is first gains the extension", "image_convert",
         [&] { return Json{{"input", fileArg(".hidden", png400x200(), "image/png")}, {"targetFormat", "jpeg"}}; },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             // The dot at position 0 starts the name and not an extension; cutting there would
             // leave nothing but ".jpeg".
             EXPECT_EQ(out.binary->name, ".hidden.jpeg");
             EXPECT_EQ(readImage(out.binary->data).loader, "jpegload_buffer");
         }},
        {"a file handed over as its bytes, unencoded", "image_convert",
         [&] {
             // Raw bytes as a JSON binary value must give the same result as the first case, which
             // passes the same image through the fixture's helper.
             return Json{{"input", {{"name", "photo"}, {"data", Json::binary(png400x200())}, {"mimeType", "image/png"}}},
                         {"targetFormat", "webp"}};
         },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             EXPECT_EQ(out.binary->name, "photo.webp");
             EXPECT_EQ(readImage(out.binary->data).width, 400);
         }},
        {"resize by width keeps the aspect", "image_resize", [&] { return Json{{"input", png}, {"width", 100}}; },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             ImageInfo info = readImage(out.binary->data);
             EXPECT_EQ(info.width, 100);
             // 200 × 100 / 400 = 50.
             EXPECT_EQ(info.height, 50);
             EXPECT_EQ(out.binary->mimeType, "image/png");
             // Resizing keeps format and name, so no extension is added to "photo".
             EXPECT_EQ(out.binary->name, "photo");
         }},
        {"resize with a height follows the height", "image_resize",
         [&] { return Json{{"input", png}, {"width", 100}, {"height", 40}}; },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             ImageInfo info = readImage(out.binary->data);
             // The height decides when both are given: 400 × 40 / 200 = 80, and the requested
             // width of 100 gives way to it.
             EXPECT_EQ(info.width, 80);
             EXPECT_EQ(info.height, 40);
         }},
        {"resize without the aspect keeps the natural height", "image_resize",
         [&] { return Json{{"input", png}, {"width", 100}, {"maintainAspectRatio", false}}; },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             ImageInfo info = readImage(out.binary->data);
             EXPECT_EQ(info.width, 100);
             // With the aspect switched off, a missing height means the image's own 200, not one
             // worked out from the width.
             EXPECT_EQ(info.height, 200);
         }},
        {"crop cuts the rectangle", "image_crop",
         [&] { return Json{{"input", png}, {"x", 150}, {"y", 50}, {"width", 100}, {"height", 60}}; },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             ImageInfo info = readImage(out.binary->data);
             EXPECT_EQ(info.width, 100);
             EXPECT_EQ(info.height, 60);
             // The metadata holds the corner of the rectangle; the size of the cut is checked on
             // the decoded image above.
             EXPECT_EQ(out.binary->metadata.at("crop"), (Json{{"x", 150}, {"y", 50}}));
         }},
        {"compress to no size (0 KB) encodes once at the maximum quality", "image_compress",
         [&] { return Json{{"input", png}, {"targetSizeKB", 0}, {"maxQuality", 0.8}}; },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             // Compressing a PNG gives a JPEG, so the extension and the type change with it. The
             // ending here is .jpg, whereas a conversion to jpeg ends in .jpeg.
             EXPECT_EQ(out.binary->name, "photo.jpg");
             EXPECT_EQ(out.binary->mimeType, "image/jpeg");
             EXPECT_EQ(readImage(out.binary->data).loader, "jpegload_buffer");
             EXPECT_DOUBLE_EQ(out.binary->metadata.at("quality").get<double>(), 0.8);
             // The ratio is input size over output size, so it goes above 1 when the file shrinks:
             // 10,000 bytes down to 4,000 would be 2.5.
             EXPECT_DOUBLE_EQ(out.binary->metadata.at("compressionRatio").get<double>(),
                              static_cast<double>(png400x200().size()) / out.binary->data.size());
         }},
        {"a PDF gets a page per image", "pdf_create",
         [&] {
             // One PNG and one JPEG, so both kinds of image are placed in the same document.
             return Json{{"inputs", {png, fileArg("b.jpg", makeImage(30, 20, ".jpg"), "image/jpeg")}}};
         },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             EXPECT_EQ(out.binary->name, "document.pdf");
             EXPECT_EQ(readPdfPages(out.binary->data).size(), 2u);
             EXPECT_EQ(out.binary->metadata, (Json{{"pageCount", 2}}));
         }},
        {"a PNG named .jpg is placed as the PNG it is", "pdf_create",
         [&] { return Json{{"inputs", {fileArg("photo.jpg", png400x200(), "image/jpeg")}}}; },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             // DCTDecode is the PDF filter for JPEG data. Finding it would mean that the file's
             // name or type had been believed over its bytes.
             EXPECT_FALSE(contains(out.binary->data, "/DCTDecode"));
             // One point on either side of the middle of a 400 pixel wide image. Red dominates on
             // the left and blue on the right, so a mirrored or garbled picture fails; the
             // tolerance of 8 allows for rendering.
             const auto left = pdfPixel(out.binary->data, 50, 100);
             const auto right = pdfPixel(out.binary->data, 350, 100);
             EXPECT_NEAR(left[0], 220, 8);
             EXPECT_NEAR(left[2], 30, 8);
             EXPECT_NEAR(right[0], 30, 8);
             EXPECT_NEAR(right[2], 220, 8);
         }},
        {"a JPEG named .png rides in unchanged as the JPEG it is", "pdf_create",
         [&] { return Json{{"inputs", {fileArg("photo.png", jpeg30x20(), "image/png")}}}; },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             EXPECT_TRUE(contains(out.binary->data, "/DCTDecode"));
             // Finds the complete input file inside the PDF, so the JPEG was not decoded and
             // encoded again, which would cost quality.
             EXPECT_TRUE(contains(out.binary->data, jpeg30x20()));
             EXPECT_EQ(readPdfPages(out.binary->data).size(), 1u);
         }},
        {"merge keeps every page in order", "pdf_merge",
         [] {
             return Json{{"inputs", {fileArg("a.pdf", makePdf(2), "application/pdf"),
                                     fileArg("b.pdf", makePdf(1), "application/pdf")}}};
         },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             EXPECT_EQ(out.binary->name, "merged.pdf");
             auto pages = readPdfPages(out.binary->data);
             ASSERT_EQ(pages.size(), 3u);
             // The second page is the last of a.pdf and the third is the first of b.pdf, so
             // swapped inputs would put other texts here.
             EXPECT_NE(pages[1].find("Page 2"), std::string::npos);
             EXPECT_NE(pages[2].find("Page 1"), std::string::npos);
         }},
        {"split makes one PDF per range", "pdf_split",
         [] {
             return Json{{"input", fileArg("a.pdf", makePdf(3), "application/pdf")}, {"pageRanges", {"1-2", "3"}}};
         },
         [](const ToolOutput& out) {
             ASSERT_EQ(out.files.size(), 2u);
             EXPECT_EQ(out.files[0].name, "split_1.pdf");
             // The range is asked for as pages counted from 1 and reported as indexes counted from
             // 0, both ends included: "1-2" comes back as 0 to 1.
             EXPECT_EQ(out.files[0].metadata, (Json{{"pages", 2}, {"range", {{"start", 0}, {"end", 1}}}}));
             auto second = readPdfPages(out.files[1].data);
             ASSERT_EQ(second.size(), 1u);
             EXPECT_NE(second[0].find("Page 3"), std::string::npos);
         }},
        {"text comes page by page", "pdf_extract_text",
         [] { return Json{{"input", fileArg("a.pdf", makePdf(2), "application/pdf")}}; },
         [](const ToolOutput& out) {
             // The full text joins the pages with an empty line between them, and the pages stay
             // available one by one.
             EXPECT_EQ(out.value, (Json{{"pages", {"Page 1", "Page 2"}}, {"full", "Page 1\n\nPage 2"}, {"pageCount", 2}}));
         }},
        {"OCR reads the letters", "image_ocr",
         [] { return Json{{"input", fileArg("sign.png", textImage("HELLO TOOLS"), "image/png")}}; },
         [](const ToolOutput& out) {
             // Looks for one word only and prints the whole answer on failure, as recognition may
             // differ in spacing or line ends.
             EXPECT_NE(out.value.at("text").get<std::string>().find("HELLO"), std::string::npos) << out.value.dump();
             EXPECT_GT(out.value.at("confidence").get<int>(), 50);
         }},
        {"audio takes the sample rate", "audio_convert",
         [] {
             // The tone is made at 8000 and asked for at 16000, so a file passed through unchanged
             // would fail.
             return Json{{"input", fileArg("tone.wav", wavTone(8000, 200), "audio/wav")},
                         {"targetFormat", "wav"},
                         {"options", {{"sampleRate", 16000}}}};
         },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             EXPECT_EQ(out.binary->name, "tone.wav");
             EXPECT_EQ(out.binary->mimeType, "audio/wav");
             EXPECT_EQ(wavSampleRate(out.binary->data), 16000u);
             // Holds only the options that were given: no bitrate appears here, and no sample rate
             // in the mp3 case below.
             EXPECT_EQ(out.binary->metadata, (Json{{"format", "wav"}, {"sampleRate", 16000}}));
         }},
        {"audio to mp3 at a bitrate", "audio_convert",
         [] {
             return Json{{"input", fileArg("tone.wav", wavTone(8000, 300), "audio/wav")},
                         {"targetFormat", "mp3"},
                         {"options", {{"bitrate", 64}}}};
         },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             EXPECT_EQ(out.binary->name, "tone.mp3");
             EXPECT_EQ(out.binary->mimeType, "audio/mp3");
             const Bytes& mp3 = out.binary->data;
             ASSERT_GE(mp3.size(), 3u);
             // An MP3 may open with an ID3 tag or go straight to its first frame, and either is
             // accepted.
             const bool tagged = mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3';
             // A frame starts with eleven set bits: all of the first byte and the top three of the
             // second. With 0xFB, for example, the mask 0xE0 leaves 0xE0.
             const bool framed = mp3[0] == 0xFF && (mp3[1] & 0xE0) == 0xE0;
             EXPECT_TRUE(tagged || framed);
             EXPECT_EQ(out.binary->metadata, (Json{{"format", "mp3"}, {"bitrate", 64}}));
         }},
        {"a ZIP holds every file under its base name", "archive_create",
         [] {
             // Both the second file and the archive carry folder parts that climb upwards; only
             // the last part of each name may survive.
             return Json{{"inputs", {fileArg("notes.txt", Bytes{'h', 'i'}, "text/plain"),
                                     fileArg("../../etc/data.csv", Bytes{'a', ',', 'b'}, "text/csv")}},
                         {"archiveName", "../bundle.zip"}};
         },
         [](const ToolOutput& out) {
             ASSERT_TRUE(out.binary);
             EXPECT_EQ(out.binary->name, "bundle.zip");
             EXPECT_EQ(out.binary->mimeType, "application/zip");
             auto entries = readZip(out.binary->data);
             ASSERT_EQ(entries.size(), 2u);
             // Name and content are compared as a pair, so an entry stored with another file's
             // bytes would be noticed.
             EXPECT_EQ(entries[0], (std::pair<std::string, Bytes>{"notes.txt", {'h', 'i'}}));
             EXPECT_EQ(entries[1].first, "data.csv");
             EXPECT_EQ(out.binary->metadata, (Json{{"fileCount", 2}}));
         }},
        {"extraction skips folders and types entries by extension", "archive_extract",
         [] {
             // Three entries of which one is a folder, so two files must come out.
             return Json{{"input", fileArg("in.zip", makeZip({{"docs/", {}}, {"docs/a.txt", {'x'}}, {"b.png", {'y'}}}),
                                           "application/zip")}};
         },
         [](const ToolOutput& out) {
             ASSERT_EQ(out.files.size(), 2u);
             // The folder is dropped from the name as well: docs/a.txt comes out as a.txt.
             EXPECT_EQ(out.files[0].name, "a.txt");
             EXPECT_EQ(out.files[0].mimeType, "text/plain");
             EXPECT_EQ(out.files[0].data, (Bytes{'x'}));
             // The content is the single letter y and no PNG at all, so the type can only come
             // from the extension.
             EXPECT_EQ(out.files[1].mimeType, "image/png");
         }},
        {"an archive of folders only extracts to an empty list", "archive_extract",
         [] { return Json{{"input", fileArg("in.zip", makeZip({{"a/", {}}, {"a/b/", {}}}), "application/zip")}}; },
         [](const ToolOutput& out) {
             EXPECT_TRUE(out.files.empty());
             // An empty array and not null, so an archive without files still reads as a list.
             EXPECT_EQ(out.value, Json::array());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ToolRun result = run(c.type, c.payload());
        // Stops the whole test at a failed call, since the check would otherwise look at an output
        // that was never filled.
        ASSERT_EQ(result.error, "");
        c.check(result.output);
    }
}

// Each case must fail with its own message, and all share one fixture, so a case that damaged a
// worker or the pool would show up in the ones after it.
TEST_F(FileTools, BadInputEndsInAClearErrorAndTheToolsGoOn)
{
    // The error is a part of the message, not all of it: some texts end in a decoder's or parser's
    // own words.
    struct BadCase {
        const char* label;
        const char* type;
        std::function<Json()> payload;
        const char* error;
    };
    const std::vector<BadCase> cases = {
        {"a zip entry that climbs out", "archive_extract",
         [] { return Json{{"input", fileArg("a.zip", makeZip({{"../../x", {'1'}}}), "application/zip")}}; },
         "The archive entry \"../../x\" was refused: its path leads outside the archive."},
        {"a zip entry with an absolute path", "archive_extract",
         [] { return Json{{"input", fileArg("a.zip", makeZip({{"/etc/cron.d/x", {'1'}}}), "application/zip")}}; },
         "The archive entry \"/etc/cron.d/x\" was refused"},
        {"a decompression bomb", "archive_extract",
         [] { return Json{{"input", fileArg("bomb.zip", zipOfZeros(100ll * 1024 * 1024), "application/zip")}}; },
         "The archive \"bomb.zip\" unpacks to more than 64 MB; it is refused."},
        {"a 10,000 × 10,000 image", "image_convert",
         [] {
             // 10,000 × 10,000 is 100,000,000 pixels against a limit of 40,000,000.
             return Json{{"input", fileArg("huge.png", pngHeaderOnly(10000, 10000), "image/png")},
                         {"targetFormat", "jpeg"}};
         },
         "The image \"huge.png\" would be 10000 × 10000 pixels; images over 40000000 pixels are refused."},
        {"a resize to a huge size", "image_resize",
         [] { return Json{{"input", fileArg("p.png", png400x200(), "image/png")}, {"width", 100000}}; },
         "pixels; images over 40000000 pixels are refused."},
        {"a PDF of 5,000 pages", "pdf_extract_text",
         [] { return Json{{"input", fileArg("long.pdf", makePdf(5000), "application/pdf")}}; },
         "The PDF \"long.pdf\" has 5000 pages; PDFs over 2000 pages are refused."},
        {"splitting a PDF of 5,000 pages", "pdf_split",
         [] { return Json{{"input", fileArg("long.pdf", makePdf(5000), "application/pdf")}, {"pageRanges", {"1"}}}; },
         "The PDF \"long.pdf\" has 5000 pages; PDFs over 2000 pages are refused."},
        {"a page range past the end", "pdf_split",
         [] { return Json{{"input", fileArg("a.pdf", makePdf(2), "application/pdf")}, {"pageRanges", {"2-4"}}}; },
         "The page range 2-4 is outside the 2 pages of \"a.pdf\"."},
        {"bytes that are no image", "image_convert",
         [] { return Json{{"input", fileArg("x.png", Bytes{'n', 'o', 'p', 'e'}, "image/png")}, {"targetFormat", "png"}}; },
         "The image \"x.png\" could not be decoded"},
        {"a damaged PDF", "pdf_merge", [] { return Json{{"inputs", {fileArg("d.pdf", Bytes{'%', 'P'}, "application/pdf")}}}; },
         "The PDF \"d.pdf\" could not be read"},
        {"an OCR language that is a path", "image_ocr",
         [] { return Json{{"input", fileArg("s.png", png400x200(), "image/png")}, {"lang", "../../tmp/x"}}; },
         "The OCR language \"../../tmp/x\" is not a language code like \"eng\"."},
        {"a file reference nobody resolved", "image_convert",
         [] { return Json{{"input", {{"name", "missing.png"}}}, {"targetFormat", "png"}}; },
         "The file \"missing.png\" is not attached: it has no data to read."},
        {"a negative bitrate", "audio_convert",
         [] {
             // The range check on an ordinary whole number. The message names the option, unlike
             // that of the next case, which is refused by a different check.
             return Json{{"input", fileArg("t.wav", wavTone(8000, 50), "audio/wav")},
                         {"targetFormat", "mp3"},
                         {"options", {{"bitrate", -5}}}};
         },
         "The option \"bitrate\" must be a positive whole number."},
        // Numbers past the range of int64 are refused, never cast.
        {"a bitrate of 1e300", "audio_convert",
         [] {
             return Json{{"input", fileArg("t.wav", wavTone(8000, 50), "audio/wav")},
                         {"targetFormat", "mp3"},
                         {"options", {{"bitrate", 1e300}}}};
         },
         "The bitrate must be a positive whole number of kbit/s."},
        {"a page range of 1e300 to 1e300", "pdf_split",
         [] {
             // A range may also be an object, and its numbers are then indexes and not the page
             // numbers of the text form. Both ends lie out of range here.
             return Json{{"input", fileArg("a.pdf", makePdf(2), "application/pdf")},
                         {"pageRanges", {{{"start", 1e300}, {"end", 1e300}}}}};
         },
         "A page range's start and end must be whole page indexes from 0 to 1000000."},
        {"a page range from -1e300", "pdf_split",
         [] {
             // Only the start is bad here, so a check of the end alone would let it through.
             return Json{{"input", fileArg("a.pdf", makePdf(2), "application/pdf")},
                         {"pageRanges", {{{"start", -1e300}, {"end", 1}}}}};
         },
         "A page range's start and end must be whole page indexes from 0 to 1000000."},
        {"audio that does not decode", "audio_convert",
         [] { return Json{{"input", fileArg("t.wav", Bytes(64, 7), "audio/wav")}, {"targetFormat", "mp3"}}; },
         "The audio could not be converted"},
        {"a tool nobody offers", "no_such_tool", [] { return Json::object(); }, "Unsupported task type: no_such_tool"},
        // Arguments the wire could not read arrive as their raw text; the model hears why nothing ran.
        {"arguments cut off", "image_convert",
         [] { return Json{{"__raw_arguments__", R"({"input": {"name": "a.png"}, "targetFor)"}, {"__parse_error__", true}}; },
         "The arguments of image_convert are not valid JSON (parse error"},
        {"arguments nested 100,000 deep", "pdf_create",
         [] {
             // Every bracket is closed, so the text is well-formed and the depth is the only thing
             // to refuse.
             return Json{{"__raw_arguments__", "{\"inputs\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}"},
                         {"__parse_error__", true}};
         },
         "The arguments of pdf_create are not valid JSON (nesting deeper than 128 levels), so nothing was run."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ToolRun result = run(c.type, c.payload());
        // A refused call must not hand over a half-made file next to its error.
        EXPECT_FALSE(result.output.binary);
        // Prints the whole message on a miss, as the expected part alone would not show what came
        // instead.
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    }
    // The engines still work after every refusal.
    ToolRun after = run("image_resize", Json{{"input", fileArg("p.png", png400x200(), "image/png")}, {"width", 40}});
    ASSERT_EQ(after.error, "");
    EXPECT_EQ(readImage(after.output.binary->data).width, 40);
}

TEST_F(FileTools, WaitingAudioLeavesThePoolToTheOtherTools)
{
    // Two long conversions on a pool of two threads: the second waits for the first without taking the
    // other thread, so an image resize started after them finishes first. Before, the second held the
    // other thread while it waited for the transcoder, and every other tool waited behind both.
    // The resize's document worker is started and kept first: the race is for the pool, not a worker's start.
    ASSERT_EQ(run("image_resize", Json{{"input", fileArg("p.png", png400x200(), "image/png")}, {"width", 40}}).error, "");
    // One signal for all three calls. It is triggered only after the resize has ended, so it cuts
    // short just the two conversions.
    auto signal = CancelSource::create();
    const Json tone = fileArg("long.wav", wavTone(8000, 600'000), "audio/wav");
    // Gets the labels in the order in which the calls end; that order is the result of the test.
    std::vector<std::string> finished;
    fakes::runAsyncOn(m_context, [&](boost::asio::io_context::executor_type executor) -> boost::asio::awaitable<void> {
        // Starts a call without waiting for it. The inner lambda copies the label, type and
        // payload because this function returns while the call is still running; the rest is held
        // by reference and lives as long as the test.
        auto start = [&](std::string label, std::string type, Json payload) {
            boost::asio::co_spawn(
                executor,
                [&, label, type, payload]() -> boost::asio::awaitable<void> {
                    // A cancelled conversion throws, and the exception must stay here: being
                    // stopped is an expected end for it.
                    try {
                        auto running = m_executor.executeTask(gateway::ToolTask{type, payload, signal});
                        co_await std::move(running);
                    } catch (const std::exception&) {
                    }
                    // Reached after a return and after a throw alike, so the count that the loop
                    // below waits for always gets to three.
                    finished.push_back(label);
                    // The conversions are not needed to their end once the resize is back.
                    if (label == "resize")
                        signal->cancel("Run cancelled.");
                },
                boost::asio::detached);
        };
        // Both conversions are started ahead of the resize, so it can finish first only if one of
        // the two threads is free.
        start("first audio", "audio_convert", Json{{"input", tone}, {"targetFormat", "mp3"}});
        start("second audio", "audio_convert", Json{{"input", tone}, {"targetFormat", "mp3"}});
        start("resize", "image_resize", Json{{"input", fileArg("p.png", png400x200(), "image/png")}, {"width", 40}});
        // Returns with the three calls still under way, which is why the context has to be driven
        // further below.
        co_return;
    });
    // The context holds a warm document worker, so it is driven until the three calls are back.
    while (finished.size() < 3 && m_context.run_one() > 0) {
    }
    // The loop also ends when the context runs out of work, so the count is checked before the
    // order.
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_EQ(finished.front(), "resize");
}

TEST_F(FileTools, AConversionStoppedAtTheSizeLimitIsAFailure)
{
    // The encoder exits cleanly when it reaches its output limit; what it wrote is cut off.
    core::WorkerPool pool{1};
    // A second executor, as the fixture's own tools were registered with the default limits. It
    // borrows the fixture's document workers.
    AgentToolExecutor executor;
    FileLimits limits;
    // Below the size of the converted tone, so the encoder has to reach the limit in the middle of
    // its work.
    limits.maxAudioBytes = 8'000;
    addFileTools(executor.operations(), pool, m_documents, limits);
    std::string error;
    try {
        fakes::runAsyncOn(m_context, [&](auto) -> boost::asio::awaitable<ToolOutput> {
            gateway::ToolTask task{"audio_convert",
                                   Json{{"input", fileArg("tone.wav", wavTone(8000, 2'000), "audio/wav")},
                                        {"targetFormat", "wav"}},
                                   nullptr};
            auto running = executor.executeTask(std::move(task));
            co_return co_await std::move(running);
        });
    } catch (const std::exception& e) {
        error = e.what();
    }
    // The message repeats the limit in bytes. Without this failure the caller would get a
    // shortened recording that looks complete.
    EXPECT_EQ(error, "The converted audio would be over 8000 bytes; the conversion was stopped at that size.");
}

TEST_F(FileTools, ACancelledCallStartsNoWork)
{
    // Cancelled before the call is made, so no work can be under way that would have to be
    // interrupted.
    auto signal = CancelSource::create();
    signal->cancel("Run cancelled.");
    // The input is valid and would make an archive, so the signal is the only thing that can end
    // this call in an error.
    ToolRun result = run("archive_create", Json{{"inputs", {fileArg("a.txt", Bytes{'a'}, "text/plain")}}}, signal);
    // The reason given to the cancel comes back word for word as the error.
    EXPECT_EQ(result.error, "Run cancelled.");
}

} // namespace
} // namespace zornes::tools
