// Memory across runs started through "runs.send" against the loopback fake
// provider: a run's prompt and result are mined, and the next run's prompt
// carries what was remembered; attached text files are mined as documents.
#include "lifecycle_harness.hpp"

#include "core/foundation/base64.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "fakes/fake_provider.hpp"
#include "fakes/provider_replies.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace zornes::runs {
namespace {

using testing::LifecycleHarness;
using namespace std::chrono_literals;

/// The stored memories once at least `count` exist (polled, at most a minute).
Json memoriesOnceThereAre(LifecycleHarness& harness, std::size_t count)
{
    // Returned only after the timeout, and still empty then, so a caller that goes on finds no
    // memories.
    Json list = Json::array();
    // 600 tries with a sleep of 100 ms each make the minute; time spent in the calls comes on top.
    for (int attempt = 0; attempt < 600; ++attempt) {
        auto answer = harness.call("memory.list");
        // A failed call counts as "not there yet" and is tried again. More than `count` memories
        // also end the wait, so a caller that needs an exact number must check it.
        if (answer.has_value() && answer->size() >= count)
            return *answer;
        std::this_thread::sleep_for(100ms);
    }
    // Marks the test as failed but lets it run on; a fatal assertion can't be used in a function
    // that returns a value.
    ADD_FAILURE() << "fewer than " << count << " memories";
    return list;
}

// A literal, case-sensitive search through the bodies the fake has recorded since it was made or
// last cleared.
bool anyRequestContains(const fakes::FakeProvider& fake, const std::string& text)
{
    for (const auto& request : fake.requests())
        if (request.body.find(text) != std::string::npos)
            return true;
    return false;
}

// Both runs use one harness and so one memory store. The order matters: the first run must be
// mined before the second is sent, or there is nothing to carry over.
TEST(RunMemory, ARunIsMinedAndTheNextRunsPromptCarriesWhatWasRemembered)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("memory"));
    const std::string first = harness.send("Write three taglines for a neighbourhood bakery", Json{{"variantCount", 2}});
    // The end of the run doesn't prove that mining is over, which is why the memories are polled
    // for next.
    EXPECT_EQ(harness.waitForEnd(first), "complete");
    // The prompt, the result and the summary of the plan.
    Json mined = memoriesOnceThereAre(harness, 3);
    // A set, because neither the order of the memories nor a repeated source matters here.
    std::set<std::string> sources;
    for (const auto& memory : mined)
        sources.insert(memory.at("source").get<std::string>());
    EXPECT_EQ(sources, (std::set<std::string>{"interaction:chat_message", "interaction:ai_response",
                                              "interaction:plan_complete"}));
    // Has to be checked before the requests are cleared below, since it looks at those of the
    // first run.
    EXPECT_FALSE(anyRequestContains(fake, "### Memory")) << "a prompt is never offered back to itself";
    std::string promptMemory;
    for (const auto& memory : mined)
        if (memory.at("source") == "interaction:chat_message")
            promptMemory = memory.at("id");
    // From here on the fake's record holds nothing of the first run, so a match below can't come
    // from its requests.
    fake.clearRequests();

    const std::string second = harness.send("Write two more taglines for the neighbourhood bakery", Json{{"variantCount", 2}});
    EXPECT_EQ(harness.waitForEnd(second), "complete");
    EXPECT_TRUE(anyRequestContains(fake, "### Memory · general"));
    const Json run = harness.stored(second).at("run");
    const Json injected = run.at("plan").at("metadata").at("injectedMemoryIds");
    ASSERT_TRUE(injected.is_array());
    // Only membership is checked: the plan may list other remembered ids beside the one mined from
    // the first prompt.
    EXPECT_NE(std::find(injected.begin(), injected.end(), promptMemory), injected.end());
    // The pick's access was counted.
    for (const auto& memory : *harness.call("memory.list")) {
        if (memory.at("id") == promptMemory) {
            // A lower bound, so further accesses to the same memory don't fail the test.
            EXPECT_GE(memory.at("accessCount").get<int>(), 2);
        }
    }
    // The memories the prompt carried were credited by the run's outcome, unless it verified below one half.
    const Json telemetry = run.value("telemetry", Json::object());
    // Stays null when the run stored no rate; the ledger's `verifiedRate` is then expected to be
    // null as well.
    const Json rate = telemetry.value("verified_output_rate", Json(nullptr));
    // No rate or 0.5 gives credit. A rate of 0.4 gives none, `expected` stays empty, and a single
    // credit entry in the ledger would fail the test.
    const bool credits = !rate.is_number() || rate.get<double>() >= 0.5;
    std::set<std::string> credited;
    // The whole ledger with its details, as the store keeps it (the panel's reply leaves details out).
    storage::Records ledger;
    // The lambda fills `ledger` by reference, so the loop below relies on `onCore` having run it
    // before returning.
    harness.onCore([&ledger](CoreServices& services) { ledger = *coreStorage(services).getAuditEntries(); });
    for (const auto& entry : ledger) {
        // The defaults let entries without details or source fall through to the skip instead of
        // throwing.
        if (entry.value("details", Json::object()).value("source", "") != "zorne-run-outcome")
            continue;
        EXPECT_EQ(entry.at("action"), "feedback_helpful");
        EXPECT_EQ(entry.at("actor"), "system");
        EXPECT_EQ(entry.at("details").at("verifiedRate"), rate);
        credited.insert(entry.at("memoryId").get<std::string>());
    }
    std::set<std::string> expected;
    if (credits)
        for (const auto& id : injected)
            expected.insert(id.get<std::string>());
    EXPECT_EQ(credited, expected);
}

// The refused refine goes first with an instruction of its own, so if it were mined it would show
// up beside the one memory expected at the end.
TEST(RunMemory, ASavedRefineTeachesItsInstructionAsAPreferenceAndARefusedOneTeachesNothing)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("memory-refine"));
    const Json artifact{{"id", "art-1"}, {"name", "Taglines"}, {"type", "markdown"}, {"content", "Fresh bread daily"},
                        {"version", 1}};
    ASSERT_TRUE(harness.call("storage.saveArtifact", Json{{"record", artifact}}).has_value());
    auto refused = harness.call("artifacts.refine", Json{{"artifactId", "missing"}, {"instruction", "Use shorter lines please"}});
    ASSERT_FALSE(refused.has_value());
    const std::string instruction = "Always write prices in euros, never in dollars";
    auto refined = harness.call("artifacts.refine", Json{{"artifactId", "art-1"}, {"instruction", instruction}});
    ASSERT_TRUE(refined.has_value()) << refined.error().message;
    // The artifact was saved as version 1 and a refine adds one.
    EXPECT_EQ(refined->at("version"), 2);

    Json mined = memoriesOnceThereAre(harness, 1);
    // Exactly one, where the wait above only promised at least one. Fatal, because the first
    // element is read next.
    ASSERT_EQ(mined.size(), 1u) << mined.dump();
    const Json& memory = mined[0];
    // The model's answer was no list, so the instruction itself was captured.
    EXPECT_EQ(memory.at("content"), instruction);
    EXPECT_EQ(memory.at("source"), "interaction:correction");
    EXPECT_EQ(memory.at("type"), "preference");
    EXPECT_EQ(memory.at("tags"), (Json{"source:interaction", "event:correction"}));
    // The model was asked even though its answer wasn't used: capturing the instruction is the
    // fallback, not a shortcut.
    EXPECT_TRUE(anyRequestContains(fake, "Extract durable user preferences or rules implied by this correction."));
}

// Builds one entry of the `files` parameter; the body travels as base64 because the field has to
// carry binary files too.
Json attached(const std::string& name, const std::string& mimeType, const std::string& body)
{
    return Json{{"name", name}, {"mimeType", mimeType}, {"data", base64Encode(std::vector<uint8_t>(body.begin(), body.end()))}};
}

TEST(RunMemory, AttachedTextFilesAreMinedThroughTheModelIntoWorkingFacts)
{
    fakes::FakeProvider fake;
    const std::string items = "[\"The staging server deploys every Friday\", \"Invoices are sent in euros\"]";
    // Only the request that mines the notes gets a list back; the rest, the readme's among them,
    // get an echo. `items` is captured by reference and declared before the harness, so it
    // outlives whatever the harness still sends.
    fake.setResponder([&items](const fakes::RecordedRequest& request) {
        if (request.body.find("Document: notes.TXT") != std::string::npos)
            return fakes::replyInRequestFormat(request, items, {items}, fakes::FakeUsage{5, 7});
        return testing::slowEcho(request, 0ms);
    });
    LifecycleHarness harness(fake, testing::testDataFolder("memory-documents"));
    const std::string notes = "Staging deploys happen on Fridays; invoices go out in euros.";
    // The notes have an upper-case extension and no MIME type, the readme a MIME type and no
    // extension; either is enough to be mined. The picture's 64 bytes are more than the readme's
    // 48, so it isn't skipped for being short.
    const Json files = Json::array({
        attached("notes.TXT", "", notes),
        attached("short.md", "", std::string(31, 'x')),
        attached("photo.png", "image/png", std::string(64, 'p')),
        attached("readme", "text/plain", "The readme explains how the release train works."),
    });
    auto answer = harness.call("memory.mineDocuments", Json{{"files", files}});
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    // Both lists keep the order in which the files were given.
    EXPECT_EQ(answer->at("mined"), (Json{"notes.TXT", "readme"}));
    EXPECT_EQ(answer->at("skipped"), (Json{"short.md", "photo.png"}));

    std::vector<std::string> contents;
    // Read once without polling: the memories must be stored by the time `memory.mineDocuments`
    // answers.
    for (const auto& memory : *harness.call("memory.list")) {
        const std::string source = memory.at("source");
        if (!source.starts_with("document:"))
            continue;
        contents.push_back(memory.at("content"));
        EXPECT_EQ(memory.at("layer"), "working");
        EXPECT_EQ(memory.at("type"), "factual");
        // "document:" is nine characters long, so the source "document:readme" leaves "readme" and
        // the expected tag is "document:readme".
        EXPECT_EQ(memory.at("tags"), (Json{"source:document", "document:" + source.substr(9)}));
    }
    // Sorting makes the check independent of the list's order. Capitals sort before small letters,
    // which puts "readme: ..." last.
    std::sort(contents.begin(), contents.end());
    // The model's items for the notes; the readme's answer was no list, so its text was captured.
    EXPECT_EQ(contents, (std::vector<std::string>{"Invoices are sent in euros", "The staging server deploys every Friday",
                                                  "readme: The readme explains how the release train works."}));
    EXPECT_TRUE(anyRequestContains(fake, "Extract reusable facts, preferences, and technical knowledge from this document."));
    EXPECT_TRUE(anyRequestContains(fake, "Document: readme"));
    // A skipped file never reaches the model, so skipping is decided before a request is made.
    EXPECT_FALSE(anyRequestContains(fake, "Document: short.md"));
    EXPECT_FALSE(anyRequestContains(fake, "Document: photo.png"));
}

TEST(RunMemory, FilesToMineMustBeAListOfNamedBase64Files)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("memory-documents-refused"));
    // In turn: no `files` at all, a string instead of a list, a file with an empty name, and data
    // with characters outside the base64 alphabet.
    const Json refused[] = {
        Json::object(),
        Json{{"files", "notes.txt"}},
        Json{{"files", Json::array({Json{{"name", ""}, {"data", ""}}})}},
        Json{{"files", Json::array({Json{{"name", "a.txt"}, {"data", "not base64!"}}})}},
    };
    for (const auto& params : refused) {
        SCOPED_TRACE(params.dump());
        auto answer = harness.call("memory.mineDocuments", params);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().code, "bad_request");
    }
    // A refused call must leave nothing behind in the store, whichever check refused it.
    EXPECT_TRUE(harness.call("memory.list")->empty());
}

} // namespace
} // namespace zornes::runs
