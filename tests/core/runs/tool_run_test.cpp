// A tool request against the loopback fake provider: the model calls the file
// tools, one call fails and the model is told why, the other makes a ZIP that
// the run stores in its result, and the model never sees the file's bytes.
#include "lifecycle_harness.hpp"

#include "core/foundation/base64.hpp"
#include "core/runs/send_options.hpp"

#include "core/tools/tool_fixtures.hpp"
#include "fakes/fake_provider.hpp"
#include "fakes/provider_replies.hpp"

#include <gtest/gtest.h>

namespace zornes::runs {
namespace {

using testing::LifecycleHarness;
using tools::testing::Bytes;

/// A produced file's summary as it sits, JSON in a JSON text, in a request body.
constexpr const char* SUCCESS_IN_BODY = R"(\"result\":\"success\")";

/// The first turn of a request that offers tools asks for two tools; once results came back it answers.
fakes::ScriptedResponse toolModel(const fakes::RecordedRequest& request, const std::vector<fakes::FakeToolCall>& calls)
{
    const bool offered = request.body.find("archive_create") != std::string::npos;
    const bool answered = request.body.find(SUCCESS_IN_BODY) != std::string::npos ||
                          request.body.find("ERROR: ") != std::string::npos;
    const std::vector<fakes::FakeToolCall> none;
    const auto& asked = offered && !answered ? calls : none;
    const std::string text = asked.empty() ? "The archive is ready." : "";
    if (request.path.ends_with(":generateContent"))
        return fakes::ScriptedResponse::json(200, fakes::geminiReply(text, fakes::FakeUsage{5, 5}, asked));
    if (request.path.ends_with("/messages"))
        return fakes::ScriptedResponse::json(200, fakes::anthropicReply(text, fakes::FakeUsage{5, 5}, asked));
    return fakes::ScriptedResponse::json(200, fakes::openAiChatReply(text, fakes::FakeUsage{5, 5}, asked,
                                                                     asked.empty() ? "stop" : "tool_calls"));
}

std::string dataUrlPayload(const std::string& content, const std::string& name)
{
    const std::string marker = "- [Download " + name + "](data:application/zip;base64,";
    size_t start = content.find(marker);
    if (start == std::string::npos)
        return {};
    start += marker.size();
    return content.substr(start, content.find(')', start) - start);
}

TEST(ToolRun, AToolCallingModelMakesAZipTheRunStoresAndAFailedCallReachesTheModel)
{
    const Bytes notes = {'q', '3', ' ', 'n', 'o', 't', 'e', 's'};
    const Json evil = tools::testing::fileArg("upload.zip", tools::testing::makeZip({{"../../x", {'1'}}}), "application/zip");
    const Json made = Json{{"inputs", {tools::testing::fileArg("notes.txt", notes, "text/plain")}}, {"archiveName", "report.zip"}};
    const std::vector<fakes::FakeToolCall> calls = {{"c1", "archive_extract", dumpJson(Json{{"input", evil}})},
                                                    {"c2", "archive_create", dumpJson(made)}};
    fakes::FakeProvider fake;
    fake.setResponder([&](const fakes::RecordedRequest& request) { return toolModel(request, calls); });
    LifecycleHarness harness(fake, testing::testDataFolder("toolrun"));

    std::string runId = harness.send("Convert these notes into a zip file");
    ASSERT_EQ(harness.waitForEnd(runId), "complete");
    Json stored = harness.stored(runId);
    std::string content;
    for (const auto& artifact : stored.at("artifacts"))
        if (artifact.at("id") == "exec-" + runId)
            content = artifact.at("content").get<std::string>();
    EXPECT_TRUE(content.starts_with("The archive is ready.\n\n### Generated Files:\n")) << content.substr(0, 200);
    auto zip = base64Decode(dataUrlPayload(content, "report.zip"));
    ASSERT_TRUE(zip) << content.substr(0, 300);
    auto entries = tools::testing::readZip(*zip);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (std::pair<std::string, Bytes>{"notes.txt", notes}));

    // The tool turn offered the desktop's tools; the answer turn carried the refusal and the file's summary only.
    const auto requests = fake.requests();
    const fakes::RecordedRequest* answer = nullptr;
    for (const auto& request : requests)
        if (request.body.find(SUCCESS_IN_BODY) != std::string::npos)
            answer = &request;
    ASSERT_NE(answer, nullptr);
    EXPECT_NE(answer->body.find("ERROR: The archive entry \\\"../../x\\\" was refused: its path leads outside the archive."),
              std::string::npos);
    EXPECT_NE(answer->body.find("report.zip"), std::string::npos);
    EXPECT_EQ(answer->body.find(base64Encode(*zip)), std::string::npos);
    EXPECT_NE(answer->body.find("image_ocr"), std::string::npos);
    EXPECT_EQ(answer->body.find("code_execute_node"), std::string::npos);
}

TEST(ToolRun, TheFilesSentWithTheRunReachTheToolsThatNameThem)
{
    const Bytes notes = {'s', 'e', 'n', 't', ' ', 'n', 'o', 't', 'e', 's'};
    const Bytes logo = {0x89, 'P', 'N', 'G'};
    // The model names one attached file by its name and one that was never attached.
    const Json made = Json{{"inputs", Json::array({Json{{"name", "notes.txt"}}, Json{{"name", "missing.pdf"}}})},
                           {"archiveName", "sent.zip"}};
    const std::vector<fakes::FakeToolCall> calls = {{"c1", "archive_create", dumpJson(made)}};
    fakes::FakeProvider fake;
    fake.setResponder([&](const fakes::RecordedRequest& request) { return toolModel(request, calls); });
    LifecycleHarness harness(fake, testing::testDataFolder("toolrun-sent"));

    const Json attachments = Json::array({Json{{"name", "logo.png"}, {"mimeType", "image/png"}, {"data", base64Encode(logo)}},
                                          Json{{"name", "notes.txt"}, {"mimeType", "text/plain"}, {"data", base64Encode(notes)}}});
    std::string runId = harness.send("Convert these notes into a zip file", Json{{"attachments", attachments}});
    ASSERT_EQ(harness.waitForEnd(runId), "complete");
    const Json stored = harness.stored(runId);
    std::string content;
    for (const auto& artifact : stored.at("artifacts"))
        if (artifact.at("id") == "exec-" + runId)
            content = artifact.at("content").get<std::string>();
    auto zip = base64Decode(dataUrlPayload(content, "sent.zip"));
    ASSERT_TRUE(zip && !zip->empty()) << content.substr(0, 300);
    // The named file by its name; the unknown name gets the first attached file.
    const std::vector<std::pair<std::string, Bytes>> expected = {{"notes.txt", notes}, {"logo.png", logo}};
    EXPECT_EQ(tools::testing::readZip(*zip), expected);
}

TEST(ToolRun, AttachedFilesAreListedInTheRunsPromptAndTextFilesInlined)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("toolrun-manifest"));
    const std::string notes = "Quarterly totals: north 12, south 9";
    const Bytes notesBytes(notes.begin(), notes.end());
    const Json attachments = Json::array({Json{{"name", "notes.txt"}, {"mimeType", "text/plain"}, {"data", base64Encode(notesBytes)}},
                                          Json{{"name", "logo.png"}, {"mimeType", "image/png"}, {"data", base64Encode(Bytes{0x89, 'P', 'N', 'G'})}}});
    auto sentWith = [&](Json options) {
        fake.clearRequests();
        const std::string runId = harness.send("Summarise the attached notes in one line", std::move(options));
        EXPECT_NE(harness.waitForEnd(runId), "");
        std::string bodies;
        for (const auto& request : fake.requests())
            bodies += request.body;
        return bodies;
    };
    const std::string composer = sentWith(Json{{"attachments", attachments}});
    EXPECT_NE(composer.find("ATTACHED FILES MANIFEST:"), std::string::npos);
    EXPECT_NE(composer.find("logo.png"), std::string::npos);
    EXPECT_NE(composer.find(notes), std::string::npos);
    // Without files, in a fresh folder (the fake's echo of the first run would be remembered), none is listed.
    LifecycleHarness fresh(fake, testing::testDataFolder("toolrun-manifest-none"));
    fake.clearRequests();
    const std::string runId = fresh.send("Summarise the attached notes in one line");
    EXPECT_NE(fresh.waitForEnd(runId), "");
    for (const auto& request : fake.requests())
        EXPECT_EQ(request.body.find("ATTACHED FILES MANIFEST:"), std::string::npos);
}

TEST(ToolRun, FilesSentWithARunAreRefusedWhenUnreadableOrTooLarge)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("toolrun-refused"));
    // Each under the cap, together over it.
    const std::string half(base64Encode(Bytes(13u * 1024u * 1024u, 'x')));
    struct Case {
        const char* what;
        Json attachments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"not Base64", Json::array({Json{{"name", "a.txt"}, {"data", "not*base64"}}}),
         "`options.attachments[].data` must be Base64"},
        {"no name", Json::array({Json{{"data", "YQ=="}}}), "`options.attachments[].name` is required"},
        {"not a file", Json::array({"a.txt"}), "`options.attachments` must be a list of files"},
        {"too large together",
         Json::array({Json{{"name", "a.bin"}, {"data", half}}, Json{{"name", "b.bin"}, {"data", half}}}),
         std::string(ATTACHMENTS_TOO_LARGE_TEXT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = harness.call("runs.send", Json{{"prompt", "Zip these files"}, {"options", {{"attachments", c.attachments}}}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().code, "bad_request");
        EXPECT_EQ(answer.error().message, c.message);
    }
    EXPECT_TRUE(fake.requests().empty());
}

} // namespace
} // namespace zornes::runs
