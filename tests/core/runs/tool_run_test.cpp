// A tool request against the loopback fake provider: the model calls the file
// tools, one call fails and the model is told why, the other makes a ZIP that
// the run stores in its result, and the model never sees the file's bytes.
#include "lifecycle_harness.hpp"

#include "core/foundation/base64.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/gateway/registry/model_registry.hpp"
#include "core/runs/send_options.hpp"
#include "core/runs/workspace/granted_files.hpp"

#include "core/tools/generated_file_store.hpp"
#include "core/tools/tool_fixtures.hpp"
#include "fakes/fake_provider.hpp"
#include "fakes/provider_replies.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <iterator>

namespace zornes::runs {
namespace {

using testing::LifecycleHarness;
using tools::testing::Bytes;

/// A produced file's summary as it sits, JSON in a JSON text, in a request body.
constexpr const char* SUCCESS_IN_BODY = R"(\"result\":\"success\")";

/// The first turn of a request that offers tools asks for two tools; once results came back it answers.
fakes::ScriptedResponse toolModel(const fakes::RecordedRequest& request, const std::vector<fakes::FakeToolCall>& calls)
{
    // Tools count as offered when the body mentions one known tool name, so the run's other model
    // requests, which carry no tools, simply get the closing text.
    const bool offered = request.body.find("archive_create") != std::string::npos;
    // A success or an error alone is enough to count as answered. Without this check the fake
    // would ask for the same calls on each turn and the tool loop would not reach its answer.
    const bool answered = request.body.find(SUCCESS_IN_BODY) != std::string::npos ||
                          request.body.find("ERROR: ") != std::string::npos;
    const std::vector<fakes::FakeToolCall> none;
    // Both branches are const vectors with names, so `asked` refers to one of them without a copy;
    // a temporary in place of `none` would force one.
    const auto& asked = offered && !answered ? calls : none;
    const std::string text = asked.empty() ? "The archive is ready." : "";
    // The request path decides the reply's shape, so the same script serves whichever provider the
    // run picks: Gemini, Anthropic, or the OpenAI chat form for the rest.
    if (request.path.ends_with(":generateContent"))
        return fakes::ScriptedResponse::json(200, fakes::geminiReply(text, fakes::FakeUsage{5, 5}, asked));
    if (request.path.ends_with("/messages"))
        return fakes::ScriptedResponse::json(200, fakes::anthropicReply(text, fakes::FakeUsage{5, 5}, asked));
    return fakes::ScriptedResponse::json(200, fakes::openAiChatReply(text, fakes::FakeUsage{5, 5}, asked,
                                                                     asked.empty() ? "stop" : "tool_calls"));
}

/// The address the result's download line of `name` links to ("" when there is none).
std::string linkedAddress(const std::string& content, const std::string& name)
{
    // For `report.zip` the marker is `- [Download report.zip](`, and the address is what follows
    // up to the next closing parenthesis. An address that itself held a parenthesis would be cut
    // short there.
    const std::string marker = "- [Download " + name + "](";
    size_t start = content.find(marker);
    if (start == std::string::npos)
        return {};
    start += marker.size();
    return content.substr(start, content.find(')', start) - start);
}

/// The stored file an address names, read as the shell serves it.
std::optional<tools::StoredFile> storedFile(const std::filesystem::path& dataDir, const std::string& address)
{
    // An address that isn't in the form of a generated file gives no id and so no file, which the
    // callers check before they read the result.
    auto id = tools::generatedFileId(address);
    if (!id)
        return std::nullopt;
    return tools::readGeneratedFile(dataDir / tools::GENERATED_FILES_FOLDER, *id);
}

TEST(ToolRun, AToolCallingModelMakesAZipTheRunStoresAndAFailedCallReachesTheModel)
{
    const Bytes notes = {'q', '3', ' ', 'n', 'o', 't', 'e', 's'};
    // The archive's only entry points two folders up, so extracting it has to be refused. This is
    // the call that fails, and its error text is looked for in the answer turn below.
    const Json evil = tools::testing::fileArg("upload.zip", tools::testing::makeZip({{"../../x", {'1'}}}), "application/zip");
    const Json made = Json{{"inputs", {tools::testing::fileArg("notes.txt", notes, "text/plain")}}, {"archiveName", "report.zip"}};
    // The failing call comes first and the good one second in the same turn, so the test also
    // shows that a refused call doesn't stop the one after it. The responder holds this vector by
    // reference, so it's declared before the fake and outlives it.
    const std::vector<fakes::FakeToolCall> calls = {{"c1", "archive_extract", dumpJson(Json{{"input", evil}})},
                                                    {"c2", "archive_create", dumpJson(made)}};
    fakes::FakeProvider fake;
    fake.setResponder([&](const fakes::RecordedRequest& request) { return toolModel(request, calls); });
    const auto dataDir = testing::testDataFolder("toolrun");
    LifecycleHarness harness(fake, dataDir);

    std::string runId = harness.send("Convert these notes into a zip file");
    ASSERT_EQ(harness.waitForEnd(runId), "complete");
    Json stored = harness.stored(runId);
    std::string content;
    // The run's result is the artifact whose id is `exec-` followed by the run id. If it's absent,
    // `content` stays empty and the check of its opening words fails.
    for (const auto& artifact : stored.at("artifacts"))
        if (artifact.at("id") == "exec-" + runId)
            content = artifact.at("content").get<std::string>();
    EXPECT_TRUE(content.starts_with("The archive is ready.\n\n### Generated Files:\n")) << content.substr(0, 200);
    // What the screen was shown of the run is its one execution task, never the variants its plan was built with.
    std::size_t views = 0;
    for (const auto& event : harness.events()) {
        if (event.name != "runs.live" || event.data.at("runId") != runId)
            continue;
        // A live event carries either a whole view or only the changes, and both can bring a plan
        // or task states, so both are checked the same way.
        const Json& body = event.data.contains("view") ? event.data.at("view") : event.data.at("changes");
        if (body.contains("plan")) {
            ++views;
            ASSERT_EQ(body.at("plan").at("tasks").size(), 1u) << body.at("plan").dump().substr(0, 300);
            EXPECT_EQ(body.at("plan").at("tasks")[0].at("task_id"), "task-exec-001");
            EXPECT_TRUE(body.at("plan").value("edges", Json::array()).empty());
        }
        // The states are copied into a named value first: `value` returns a temporary, and looping
        // over `items()` of that temporary directly could leave the loop reading a destroyed
        // object.
        const Json states = body.value("taskStates", Json::object());
        for (const auto& [taskId, state] : states.items())
            EXPECT_EQ(taskId, "task-exec-001");
    }
    // Without this count the checks inside the loop would also pass if no event had ever carried a
    // plan.
    EXPECT_GE(views, 1u);
    EXPECT_EQ(stored.at("run").at("tasks").size(), 1u);
    // The zip is stored once and linked by its address; the content carries none of its bytes.
    EXPECT_EQ(content.find("base64"), std::string::npos);
    // Following the link in the content, rather than looking for a file in the folder, proves that
    // the address shown to the user leads to the stored bytes.
    auto zip = storedFile(dataDir, linkedAddress(content, "report.zip"));
    ASSERT_TRUE(zip) << content.substr(0, 300);
    EXPECT_EQ(zip->mimeType, "application/zip");
    auto entries = tools::testing::readZip(zip->data);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (std::pair<std::string, Bytes>{"notes.txt", notes}));

    // The viewer learns the file's size and type, and saves it only where the save dialog chose.
    const std::string address = linkedAddress(content, "report.zip");
    // One call asks for a real file, an address that names no stored file and a value that isn't
    // text. The answer keeps the order and length of the request, with null at each place that
    // can't be described, so one bad address doesn't fail the others.
    auto described = harness.call("files.describe", Json{{"addresses", Json::array({address, "zornes://files/x", 7})}});
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(*described, (Json{{"files", Json::array({Json{{"address", address}, {"size", zip->data.size()},
                                                            {"mimeType", "application/zip"}},
                                                       nullptr, nullptr})}}));
    const auto target = dataDir / "saved.zip";
    // The same save is tried before and after the path is granted. The first must be refused even
    // though the address is valid, since only the grant differs between the two calls.
    auto refused = harness.call("files.save", Json{{"address", address}, {"path", target.string()}});
    ASSERT_TRUE(refused.has_error());
    EXPECT_EQ(refused.error().message, "Choose where to save the file with the save dialog first.");
    // The grant is made directly on the core services, standing in for the save dialog that would
    // normally choose the path.
    harness.onCore([&target](CoreServices& services) { coreGrantedFiles(services).grant(target, true); });
    ASSERT_TRUE(harness.call("files.save", Json{{"address", address}, {"path", target.string()}}).has_value());
    // Binary mode matters because a text stream may translate line endings on Windows, and the
    // comparison is byte for byte.
    std::ifstream saved(target, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()), zip->data);

    // The tool turn offered the desktop's tools; the answer turn carried the refusal and the file's summary only.
    const auto requests = fake.requests();
    // The pointer looks into `requests`, a local copy of the fake's log, so it stays valid to the
    // end of the test. If several requests carry the summary, the last one is kept.
    const fakes::RecordedRequest* answer = nullptr;
    for (const auto& request : requests)
        if (request.body.find(SUCCESS_IN_BODY) != std::string::npos)
            answer = &request;
    ASSERT_NE(answer, nullptr);
    // The error text contains quotes and sits inside a JSON string, so in the raw body each quote
    // has a backslash before it. The pattern has to spell out both characters.
    EXPECT_NE(answer->body.find("ERROR: The archive entry \\\"../../x\\\" was refused: its path leads outside the archive."),
              std::string::npos);
    EXPECT_NE(answer->body.find("report.zip"), std::string::npos);
    // Tool files travel as Base64, so the encoded form of the zip is what would show up if its
    // bytes had been handed to the model.
    EXPECT_EQ(answer->body.find(base64Encode(zip->data)), std::string::npos);
    EXPECT_NE(answer->body.find("image_ocr"), std::string::npos);
    EXPECT_EQ(answer->body.find("code_execute_node"), std::string::npos);
}

TEST(ToolRun, ARunDeletedWhileItsProducedFilesAreStoredLeavesNoResultBehind)
{
    // Many produced files take many turns of the core to store; the run is deleted once the first is stored.
    const Bytes notes = {'n', 'o', 't', 'e', 's'};
    std::vector<fakes::FakeToolCall> calls;
    // All 200 calls belong to one turn and each makes its own archive, `part-0.zip` to
    // `part-199.zip`, so that plenty of storing is still ahead when the first file appears.
    for (int i = 0; i < 200; ++i)
        calls.push_back({"c" + std::to_string(i), "archive_create",
                         dumpJson(Json{{"inputs", {tools::testing::fileArg("notes.txt", notes, "text/plain")}},
                                       {"archiveName", "part-" + std::to_string(i) + ".zip"}})});
    fakes::FakeProvider fake;
    fake.setResponder([&](const fakes::RecordedRequest& request) { return toolModel(request, calls); });
    const auto dataDir = testing::testDataFolder("toolrun-deleted");
    LifecycleHarness harness(fake, dataDir);

    std::string runId = harness.send("Convert these notes into 200 zip files");
    const auto filesFolder = dataDir / tools::GENERATED_FILES_FOLDER;
    // Tells whether the folder holds at least one entry. It's polled before the folder exists, so
    // the overloads that take an error code are used: a missing folder reads as "nothing stored
    // yet" instead of throwing.
    auto anyStored = [&filesFolder] {
        std::error_code ignored;
        return std::filesystem::exists(filesFolder, ignored) &&
               std::filesystem::directory_iterator(filesFolder, ignored) != std::filesystem::directory_iterator();
    };
    // Polls about once a millisecond, up to 60,000 times, so a run that never stores anything
    // fails the assertion below after a minute or so rather than hanging. The short step matters,
    // because the deletion has to land while files are still being stored.
    for (int i = 0; i < 60'000 && !anyStored(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(anyStored()) << "no produced file was ever stored";
    ASSERT_TRUE(harness.call("runs.delete", Json{{"runId", runId}}).has_value());
    // The end status isn't checked, since the run is already deleted. The wait gives a late save
    // the chance to happen before storage is inspected; checking straight after the deletion could
    // miss it.
    harness.waitForEnd(runId);

    // Looks for leftovers in three ways: the result artifact by its id, any artifact filed under
    // the run, and the run record itself. A result saved after the deletion would show up in the
    // first two even with the record gone.
    harness.onCore([&runId](CoreServices& services) {
        auto& storage = coreStorage(services);
        EXPECT_FALSE(*storage.getArtifact(Json("exec-" + runId))) << "the deleted run's result was saved";
        EXPECT_TRUE(storage.getArtifactsByRun(runId)->empty());
        EXPECT_FALSE(*storage.getRun(Json(runId)));
    });
}

TEST(ToolRun, TheFilesSentWithTheRunReachTheToolsThatNameThemAndNoOthers)
{
    const Bytes notes = {'s', 'e', 'n', 't', ' ', 'n', 'o', 't', 'e', 's'};
    const Bytes logo = {0x89, 'P', 'N', 'G'};
    // The model names one attached file by its name, and converts a file that was never attached:
    // that is refused by its name, never done to another attached file.
    const Json made = Json{{"inputs", Json::array({Json{{"name", "notes.txt"}}})}, {"archiveName", "sent.zip"}};
    const Json convert = Json{{"input", Json{{"name", "other.png"}}}, {"targetFormat", "webp"}};
    const std::vector<fakes::FakeToolCall> calls = {{"c1", "archive_create", dumpJson(made)},
                                                    {"c2", "image_convert", dumpJson(convert)}};
    fakes::FakeProvider fake;
    fake.setResponder([&](const fakes::RecordedRequest& request) { return toolModel(request, calls); });
    const auto dataDir = testing::testDataFolder("toolrun-sent");
    LifecycleHarness harness(fake, dataDir);

    // The picture comes first in the list, so a lookup that just took the first attachment would
    // zip the wrong file and fail the comparison below.
    const Json attachments = Json::array({Json{{"name", "logo.png"}, {"mimeType", "image/png"}, {"data", base64Encode(logo)}},
                                          Json{{"name", "notes.txt"}, {"mimeType", "text/plain"}, {"data", base64Encode(notes)}}});
    std::string runId = harness.send("Convert these notes into a zip file", Json{{"attachments", attachments}});
    ASSERT_EQ(harness.waitForEnd(runId), "complete");
    const Json stored = harness.stored(runId);
    std::string content;
    for (const auto& artifact : stored.at("artifacts"))
        if (artifact.at("id") == "exec-" + runId)
            content = artifact.at("content").get<std::string>();
    auto zip = storedFile(dataDir, linkedAddress(content, "sent.zip"));
    // The empty check comes after the presence check in one assertion, and it stops the test
    // before `zip` is dereferenced.
    ASSERT_TRUE(zip && !zip->data.empty()) << content.substr(0, 300);
    const std::vector<std::pair<std::string, Bytes>> expected = {{"notes.txt", notes}};
    EXPECT_EQ(tools::testing::readZip(zip->data), expected);
    // The picture was sent but no call named it, so it must not appear among the generated files.
    EXPECT_EQ(content.find("logo"), std::string::npos) << content.substr(0, 300);
    bool refused = false;
    // The refusal can sit in any request after the tool turn, so the whole log is searched. The
    // backslashes match the quotes as escaped inside the JSON body.
    for (const auto& request : fake.requests())
        refused = refused || request.body.find("ERROR: The file \\\"other.png\\\" is not attached") != std::string::npos;
    EXPECT_TRUE(refused);
}

TEST(ToolRun, AttachedFilesAreListedInTheRunsPromptAndTextFilesInlined)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("toolrun-manifest"));
    const std::string notes = "Quarterly totals: north 12, south 9";
    // The notes are sent as Base64, so finding the plain sentence in a request later proves that
    // the text was decoded and inlined, not just passed along.
    const Bytes notesBytes(notes.begin(), notes.end());
    const Json attachments = Json::array({Json{{"name", "notes.txt"}, {"mimeType", "text/plain"}, {"data", base64Encode(notesBytes)}},
                                          Json{{"name", "logo.png"}, {"mimeType", "image/png"}, {"data", base64Encode(Bytes{0x89, 'P', 'N', 'G'})}}});
    // Runs one request to its end and returns the bodies of all requests it caused, joined
    // together. The log is cleared first so that nothing from before the send is counted. Which
    // end status the run reaches doesn't matter here, only that it ends.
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
    // The picture is expected by name only, whereas the text file's content must appear in full.
    EXPECT_NE(composer.find("ATTACHED FILES MANIFEST:"), std::string::npos);
    EXPECT_NE(composer.find("logo.png"), std::string::npos);
    EXPECT_NE(composer.find(notes), std::string::npos);
    // Without files, in a fresh folder (the fake's echo of the first run would be remembered) and with a fake of
    // its own (the first run's memory may still be mined through the first fake), none is listed.
    fakes::FakeProvider freshFake;
    LifecycleHarness fresh(freshFake, testing::testDataFolder("toolrun-manifest-none"));
    const std::string runId = fresh.send("Summarise the attached notes in one line");
    EXPECT_NE(fresh.waitForEnd(runId), "");
    // An empty log would let the loop below pass without checking anything, so at least one
    // request is required first.
    ASSERT_FALSE(freshFake.requests().empty());
    for (const auto& request : freshFake.requests())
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
    // Each case breaks a single rule, so the message shows which check answered: an asterisk isn't
    // part of the Base64 alphabet, the nameless file has well-formed data, and the third list
    // holds a plain string where an object belongs.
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
    // The refusals must come before any model is called; a request in the log would mean that a
    // run had started with files it should have turned away.
    EXPECT_TRUE(fake.requests().empty());
}

/// Routes the worker to an in-page model that counts as loaded: usable for a run, but no tool loop can call it.
void routeWorkerToLocalModel(LifecycleHarness& harness)
{
    harness.onCore([](CoreServices& services) {
        auto& registry = coreRegistry(services);
        // An in-page model normally depends on a page having loaded it. Answering true for each
        // model makes it count as loaded without a page.
        registry.setLocalModelReachability([](std::string_view) { return true; });
        for (const auto& model : registry.getAllModels())
            if (model.provider == "webllm") {
                // Takes the first in-page model in the catalogue and returns at once, which also
                // skips the failure below. That failure ends only this lambda, not the calling
                // test, though the test is still marked as failed.
                registry.setModelForMode(gateway::AppMode::CODE_GEN, model.id);
                return;
            }
        FAIL() << "the catalogue holds no in-page model";
    });
}

bool isFallbackRequest(const fakes::RecordedRequest& request, const std::string& model)
{
    // Matching from `/models/` on compares the whole model name, so a model whose longer name
    // merely ends in the same text isn't taken for the fallback.
    return request.path.ends_with("/models/" + model + ":generateContent");
}

/// The fallback's chat: a report, a conversion of the attached picture and a resize of a file never
/// attached, then the closing text.
fakes::ScriptedResponse fallbackModel(const fakes::RecordedRequest& request, const std::string& model)
{
    // Requests to other models, such as those the run makes outside the fallback chat, are echoed
    // without delay so that they don't disturb the script.
    if (!isFallbackRequest(request, model))
        return testing::slowEcho(request, std::chrono::milliseconds(0));
    // Tool results come back in a message with the role `function`, so its presence marks the
    // second turn. The pattern relies on the body being written without spaces after the colons.
    const bool answered = request.body.find(R"("role":"function")") != std::string::npos;
    // The three calls cover three outcomes in one turn: a report returned as text, a conversion
    // that yields a file, and a file name that matches no attachment. Their order matters, because
    // the test reads the responses by position.
    const std::vector<fakes::FakeToolCall> calls = {
        {"c1", "document_generate",
         dumpJson(Json{{"format", "markdown"},
                       {"title", "Loaf sales"},
                       {"sections", Json::array({Json{{"type", "paragraph"}, {"content", "Rye sold best."}}})},
                       {"filename", "loaf-sales.pdf"}})},
        {"c2", "image_convert", dumpJson(Json{{"fileName", "logo.png"}, {"targetFormat", "webp"}})},
        {"c3", "image_resize", dumpJson(Json{{"fileName", "missing.png"}, {"width", 4}})}};
    const std::vector<fakes::FakeToolCall> none;
    return fakes::ScriptedResponse::json(
        200, fakes::geminiReply(answered ? "The report is made; the picture was never attached." : "",
                                fakes::FakeUsage{5, 5}, answered ? none : calls));
}

TEST(ToolRun, AWorkerThatCannotRunToolsHandsTheRequestToTheFallbackWithItsOwnModelAndKey)
{
    const std::string model = "gemini-2.0-flash-legacy";
    fakes::FakeProvider fake;
    fake.setResponder([&](const fakes::RecordedRequest& request) { return fallbackModel(request, model); });
    const auto dataDir = testing::testDataFolder("toolrun-fallback");
    LifecycleHarness harness(fake, dataDir, false);
    // The routing has to be in place before the send, as it's what leaves the worker without a
    // tool loop and brings the fallback in.
    routeWorkerToLocalModel(harness);
    EXPECT_EQ(*harness.call("legacyFallback.get"),
              (Json{{"model", "gemini-1.5-flash"}, {"defaultModel", "gemini-1.5-flash"}, {"hasKey", false}}));
    // The key is set with spaces around it, and the request header checked below must carry it
    // trimmed. The answer says only that a key exists and doesn't return it.
    EXPECT_EQ(*harness.call("legacyFallback.set", Json{{"model", model}, {"key", "  fallback-key-123  "}}),
              (Json{{"model", model}, {"defaultModel", "gemini-1.5-flash"}, {"hasKey", true}}));

    // The picture is a real 8 × 6 image, because the conversion has to decode it; the odd
    // proportions let the result show that width and height weren't swapped or changed.
    const Json attachments = Json::array(
        {Json{{"name", "logo.png"}, {"mimeType", "image/png"}, {"data", base64Encode(tools::testing::makeImage(8, 6))}}});
    const std::string runId = harness.send("Make a PDF report of the bakery's loaf sales", Json{{"attachments", attachments}});
    ASSERT_EQ(harness.waitForEnd(runId), "complete");
    std::string content;
    const Json stored = harness.stored(runId);
    for (const auto& artifact : stored.at("artifacts"))
        if (artifact.at("id") == "exec-" + runId)
            content = artifact.at("content").get<std::string>();
    EXPECT_TRUE(content.starts_with("The report is made; the picture was never attached.\n\n### Generated Files:\n"))
        << content.substr(0, 200);
    // The one file listed is the converted picture, stored once, linked and shown by the same address.
    const std::string address = linkedAddress(content, "logo.webp");
    // This stops the test when no link was found, since the following checks build on the address.
    ASSERT_TRUE(address.starts_with("zornes://files/")) << content.substr(0, 600);
    EXPECT_NE(content.find("  ![logo.webp](" + address + ")"), std::string::npos);
    auto file = storedFile(dataDir, address);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->mimeType, "image/webp");
    const auto converted = tools::testing::readImage(file->data);
    // The loader name is the one libvips reports for WebP data in memory, so this checks the bytes
    // themselves and not only the stored MIME type.
    EXPECT_EQ(converted.loader, "webpload_buffer");
    EXPECT_EQ(converted.width, 8);
    EXPECT_EQ(converted.height, 6);

    std::vector<fakes::RecordedRequest> chat;
    for (const auto& request : fake.requests())
        if (isFallbackRequest(request, model))
            chat.push_back(request);
    // Exactly two turns: one that asks for the tools and one that answers with their results. A
    // third would mean the loop had gone on after the closing text.
    ASSERT_EQ(chat.size(), 2u);
    EXPECT_EQ(chat[0].header("x-goog-api-key"), "fallback-key-123");
    const Json first = chat[0].json();
    EXPECT_EQ(first.at("systemInstruction").at("parts")[0].at("text"),
              "You are a 'Doer' agent. Execute the user's request using tools if necessary.\n\n"
              "You have access to tools to process files, generate documents, and execute code. If the user asks "
              "for a file operation and a file is provided, use the tools. Always return a summary of what you did.");
    // Gathers the tool names across all groups, so the comparison covers both the full set offered
    // and its order, however the declarations are grouped.
    std::vector<std::string> offered;
    for (const auto& group : first.at("tools"))
        for (const auto& declaration : group.at("functionDeclarations"))
            offered.push_back(declaration.at("name").get<std::string>());
    EXPECT_EQ(offered, (std::vector<std::string>{"image_convert", "image_resize", "document_generate", "code_execute_python"}));
    // The second turn answers the calls in order: the report's text, the conversion, the missing file's error.
    const Json responses = chat[1].json().at("contents").back();
    ASSERT_EQ(responses.at("role"), "function");
    // Each call gets its own response, the failed one included, so three calls must give three
    // parts.
    ASSERT_EQ(responses.at("parts").size(), 3u);
    const Json& report = responses.at("parts")[0].at("functionResponse");
    EXPECT_EQ(report.at("name"), "document_generate");
    EXPECT_EQ(report.at("response").at("result"), "Success");
    // The report's text goes back to the model inside `details`, which is why it isn't among the
    // files listed in the content.
    EXPECT_NE(report.at("response").at("details").dump().find("Rye sold best."), std::string::npos);
    const Json& conversion = responses.at("parts")[1].at("functionResponse");
    EXPECT_EQ(conversion.at("name"), "image_convert");
    EXPECT_EQ(conversion.at("response").at("result"), "Success");
    // A failed call carries `error` in place of `result`, and the text names the missing file so
    // the model can tell what went wrong.
    EXPECT_EQ(responses.at("parts")[2].at("functionResponse"),
              (Json{{"name", "image_resize"}, {"response", {{"error", "No attached file named missing.png"}}}}));
    // The model hears that the conversion succeeded but must not receive the converted picture's
    // bytes.
    EXPECT_EQ(chat[1].body.find(base64Encode(file->data)), std::string::npos);
}

TEST(ToolRun, TheFallbackWithoutAKeyFailsTheRunWithTheMissingKeyTextAndSendsNothing)
{
    fakes::FakeProvider fake;
    // The fake would answer the default fallback model if it were asked, so the run's error can
    // only come from the key check and not from a provider that failed to reply.
    fake.setResponder([&](const fakes::RecordedRequest& request) { return fallbackModel(request, "gemini-1.5-flash"); });
    LifecycleHarness harness(fake, testing::testDataFolder("toolrun-fallback-nokey"), false);
    routeWorkerToLocalModel(harness);
    const std::string runId = harness.send("Make a PDF report of the bakery's loaf sales");
    ASSERT_EQ(harness.waitForEnd(runId), "error");
    bool banner = false;
    // Other notices may be sent during the run, so it's enough that one of them is a banner with
    // exactly this text. The defaults in `value` let notices without these fields pass by without
    // an exception.
    for (const auto& event : harness.events())
        banner = banner || (event.name == "runs.notice" && event.data.value("kind", "") == "banner" &&
                            event.data.value("text", "") ==
                                "Execution failed: Missing Google API key. Add one in Settings \xE2\x86\x92 Cloud Models.");
    EXPECT_TRUE(banner);
    // Requests to other models are allowed; only a call to the fallback model would show that it
    // was tried without a key.
    for (const auto& request : fake.requests())
        EXPECT_FALSE(isFallbackRequest(request, "gemini-1.5-flash")) << request.target;
}

} // namespace
} // namespace zornes::runs
