// Runs started through "runs.send" against the loopback fake provider, read
// back from the application's SQLite database.
#include "lifecycle_harness.hpp"

#include "core/foundation/storage/storage_service.hpp"
#include "core/runs/send_options.hpp"

#include "fakes/fake_provider.hpp"
#include "fakes/fake_web.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/tools/web/web_retrieval_service.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zornes::runs {
namespace {

using testing::CoreEvent;
using testing::LifecycleHarness;
using namespace std::chrono_literals;

// Returns a pointer into `stored` rather than a copy, so that document has to stay alive and
// unchanged while the pointer is used. Null means no artifact has the id, which some tests below
// expect as their result.
const Json* artifactById(const Json& stored, const std::string& id)
{
    for (const auto& artifact : stored.at("artifacts"))
        if (artifact.at("id") == id)
            return &artifact;
    return nullptr;
}

/// The records of one store, read through a read-only connection of this process.
std::vector<Json> readStored(const std::filesystem::path& file, const std::string& store)
{
    // Stays empty when the file cannot be opened or the query cannot be prepared, so the caller
    // gets the same result as for a store without records.
    std::vector<Json> records;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // A harness may be writing through its own connection at the same time. A lock is waited
        // out for up to 2 seconds instead of ending the read at once.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        // SQLite binds values, not table names, so the store name has to be built into the text as
        // a quoted identifier. The callers pass fixed names such as "runs" and "artifacts".
        const std::string query = "SELECT v FROM \"" + store + "\"";
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                records.push_back(parseJsonOrDiscarded(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
        // Finalizing a null statement does nothing, so this also holds when the prepare failed. It
        // has to come before the close, because sqlite3_close refuses a connection that still has
        // unfinalized statements.
        sqlite3_finalize(statement);
    }
    // Runs after a failed open too, since SQLite can hand back a handle along with the error and
    // that handle still has to be released.
    sqlite3_close(db);
    return records;
}

// Looks only at the events recorded so far and does not wait. A caller has to be past the point
// where the notice is sent, or a true notice reads as missing. Both kind and text must match
// exactly.
bool hasNotice(const LifecycleHarness& harness, const std::string& kind, const std::string& text)
{
    for (const auto& event : harness.events())
        if (event.name == "runs.notice" && event.data.value("kind", "") == kind && event.data.value("text", "") == text)
            return true;
    return false;
}

/// Waits for a live view of the run in which a task runs.
void waitForARunningTask(LifecycleHarness& harness, const std::string& runId)
{
    harness.waitFor([&](const CoreEvent& event) {
        if (event.name != "runs.live" || event.data.at("runId") != runId)
            return false;
        // A live event carries either a whole view or only the changes, and task states sit under
        // the same key in both. Changes that touch no task fall back to an empty object, so the
        // loop finds nothing and the wait goes on.
        const Json& body = event.data.contains("view") ? event.data.at("view") : event.data.at("changes");
        const Json states = body.value("taskStates", Json::object());
        for (const auto& [id, state] : states.items())
            if (state.at("status") == "running")
                return true;
        return false;
    });
}

TEST(RunLifecycle, FanOutStoresEveryVariantTheBaselineTelemetryAndCostBeforeProgressCompletes)
{
    // Declared before the harness so that it is destroyed after it: the provider still exists
    // while the harness shuts down. The other tests keep the same order.
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("fanout"));
    // One generation: evolution is tested on its own.
    ASSERT_TRUE(harness.call("settings.zorne.patch", Json{{"maxGenerations", 0}}).has_value());
    // These options fix the counts checked below: three variants, plus one synthesis and one
    // baseline, make five planned artifacts.
    std::string runId = harness.send("Write three taglines for a neighbourhood bakery",
                                     Json{{"variantCount", 3}, {"compareBaseline", true}});
    ASSERT_FALSE(runId.empty());
    EXPECT_EQ(harness.waitForEnd(runId), "complete");

    Json stored = harness.stored(runId);
    const Json& run = stored.at("run");
    EXPECT_EQ(run.at("status"), "complete");
    EXPECT_EQ(run.at("name"), "Zorne " + runId.substr(0, 8));
    EXPECT_EQ(run.at("prompt"), "Write three taglines for a neighbourhood bakery");
    EXPECT_EQ(run.at("workflowMode"), "create");
    // The three variants, and the merge tree's synthesis task appended while the run executed.
    std::vector<Json> variants;
    for (const auto& task : run.at("tasks")) {
        EXPECT_EQ(task.at("status"), "done");
        if (task.at("id").get<std::string>().starts_with("task-variant-"))
            variants.push_back(task);
    }
    ASSERT_EQ(variants.size(), 3u);
    // The three variants alone would account for three calls, so a count above 3 shows that work
    // beyond them was charged as well.
    EXPECT_GT(run.at("cost").at("calls").get<int>(), 3);
    EXPECT_TRUE(run.at("telemetry").contains("dynamic_spawns"));
    // The cost is kept both on the run and inside its telemetry, and the two call counts have to
    // agree.
    EXPECT_EQ(run.at("telemetry").at("cost").at("calls"), run.at("cost").at("calls"));

    for (size_t i = 0; i < variants.size(); ++i) {
        ASSERT_EQ(variants[i].at("artifacts").size(), 1u);
        // A task lists the ids of its artifacts, not the documents, so each one is looked up among
        // the stored artifacts.
        const Json* variant = artifactById(stored, variants[i].at("artifacts")[0].get<std::string>());
        ASSERT_NE(variant, nullptr);
        // The index starts at 0 and the names at 1, so the first variant task must own "Variant
        // 1". This also pins the order of the tasks in the stored run.
        EXPECT_EQ(variant->at("name"), "Variant " + std::to_string(i + 1));
        EXPECT_EQ(variant->at("metadata").at("taskId"), variants[i].at("id"));
        EXPECT_EQ(variant->at("metadata").at("isDynamic"), false);
        // The accepted range includes 0.8 and excludes 0.95.
        EXPECT_GE(variant->at("score").get<double>(), 0.8);
        EXPECT_LT(variant->at("score").get<double>(), 0.95);
    }
    const Json* synthesis = artifactById(stored, "synthesis-" + runId);
    ASSERT_NE(synthesis, nullptr);
    EXPECT_EQ(synthesis->at("name"), "Synthesized Result");
    // Reviewers the merger's conflict report spawned are dynamic; the planned work is counted.
    std::string storedNames;
    size_t planned = 0;
    // An artifact without metadata, or without the isDynamic flag, counts as planned. Only an
    // explicit true takes it out of the count. The names are collected so that a wrong count says
    // what was stored.
    for (const auto& artifact : stored.at("artifacts")) {
        storedNames += artifact.at("id").get<std::string>() + " (" + artifact.value("name", "") + "); ";
        if (!artifact.value("metadata", Json::object()).value("isDynamic", false))
            ++planned;
    }
    EXPECT_EQ(planned, 5u) << "three variants, the synthesis and the baseline: " << storedNames;
    // A pure fan-out stores no merged document; the baseline is stored under the run's own id only.
    EXPECT_EQ(artifactById(stored, "final-" + runId), nullptr);
    EXPECT_EQ(artifactById(stored, "__baseline__"), nullptr);
    const Json* baseline = artifactById(stored, "baseline-" + runId);
    ASSERT_NE(baseline, nullptr);
    // Real runs are verified: the baseline carries its verdict.
    EXPECT_EQ(baseline->at("name"), "Single-shot Baseline — PASS");
    EXPECT_TRUE(baseline->at("content").get<std::string>().starts_with("> **Single-shot baseline** — the same prompt"));
    EXPECT_EQ(baseline->at("score"), 0.5);

    // What the run stored while it streamed reached the page as stored: each variant, its name and score.
    std::map<std::string, Json> landed;
    // A later event for the same id replaces the earlier record, so the map ends with the last
    // version the page was sent.
    for (const auto& event : harness.events())
        if (event.name == "runs.artifacts" && event.data.at("runId") == runId)
            for (const Json& record : event.data.at("artifacts"))
                landed[record.at("id").get<std::string>()] = record;
    for (const auto& variant : variants) {
        const std::string id = variant.at("artifacts")[0];
        // Asserted before the lookups below because operator[] on a map inserts a null entry for a
        // missing id, and reading a field of that entry would throw.
        ASSERT_TRUE(landed.contains(id)) << id;
        const Json* kept = artifactById(stored, id);
        EXPECT_EQ(landed[id].at("name"), kept->at("name"));
        EXPECT_EQ(landed[id].at("score"), kept->at("score"));
        EXPECT_EQ(landed[id].at("metadata").at("runId"), runId);
        EXPECT_GE(landed[id].at("revision").get<int>(), 1);
    }

    // The record is final before the progress says so, and the busy flag is clear after.
    CoreEvent completed = harness.waitFor([&](const CoreEvent& event) {
        return event.name == "runs.progress" && event.data.at("runId") == runId &&
               event.data.at("progress").at("status") == "complete";
    });
    // Checked on the captured event and not by reading the store now: a read at this point would
    // show "complete" even if the progress had been sent before the record was written.
    EXPECT_EQ(completed.storedStatus, "complete");
    auto state = harness.call("runs.state");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->at("inFlight"), false);
    EXPECT_EQ(state->at("progress").at(runId).at("status"), "complete");
    // The done count includes the synthesis task that was appended while the run executed, so it
    // is compared with the stored task list and not with the three variants asked for.
    EXPECT_EQ(state->at("progress").at(runId).at("done"), run.at("tasks").size());
    auto history = harness.call("kv.get", Json{{"key", "zornes-prompt-history"}});
    ASSERT_TRUE(history.has_value());
    // The history is kept as JSON text in a key-value entry, so it is compared with the dumped
    // text of a one-element array.
    EXPECT_EQ(*history, dumpJson(Json::array({"Write three taglines for a neighbourhood bakery"})));
}

TEST(RunLifecycle, ResearchRunsCarryTheResearchBlockAndSayTheyRunUngrounded)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("research"));
    std::string runId = harness.send("What changed in bakery regulation this year?",
                                     Json{{"workflowMode", "research"}, {"variantCount", 2}});
    EXPECT_EQ(harness.waitForEnd(runId), "complete");
    Json stored = harness.stored(runId);
    EXPECT_EQ(stored.at("run").at("workflowMode"), "research");
    EXPECT_EQ(stored.at("run").at("prompt"), "What changed in bakery regulation this year?");
    EXPECT_EQ(stored.at("run").at("plan").at("metadata").at("workflow").at("mode"), "research");
    ASSERT_FALSE(stored.at("artifacts").empty());
    // The block is looked for in the prompt stored with each artifact, while the run itself keeps
    // the user's prompt unchanged, as checked above.
    for (const auto& artifact : stored.at("artifacts"))
        EXPECT_NE(artifact.at("prompt").get<std::string>().find("--- RESEARCH MODE ---"), std::string::npos);
    // The synthesis is not required here. Only its name is pinned when there is one: a research
    // run calls it a report instead of "Synthesized Result".
    if (const Json* report = artifactById(stored, "synthesis-" + runId)) {
        EXPECT_EQ(report->at("name"), "Research Report");
    }
    // Web retrieval works in this build; the fake lists no results, so the forage read nothing.
    EXPECT_TRUE(hasNotice(harness, "notice",
                          "Research mode: no web source could be read for this run, so this report runs ungrounded "
                          "and uncited."));
    // The two notices share their ending but name different causes. Checking that this one is
    // absent pins which of the two was chosen.
    EXPECT_FALSE(hasNotice(harness, "notice",
                           "Research mode: web retrieval is unavailable in this build, so this report runs ungrounded "
                           "and uncited. Use the desktop app for cited research."));
    EXPECT_FALSE(flagField(stored.at("run").at("plan").at("metadata").at("forage"), "foraged"));
}

TEST(RunLifecycle, AResearchRunFindsFetchesAndCitesTheFakeWeb)
{
    fakes::FakeProvider fake;
    fakes::FakeWeb web;
    // The fake web is on loopback, which captures reach only when the environment allows it.
    ::setenv(tools::web::ALLOW_LOOPBACK_ENV, "1", 1);
    // The variable is set only while the harness is constructed and is cleared before the run
    // starts, so tests that run later in this process do not inherit it.
    LifecycleHarness harness(fake, testing::testDataFolder("grounded"));
    ::unsetenv(tools::web::ALLOW_LOOPBACK_ENV);
    // The search address and the engine's domain have to be stored before the send, since the run
    // searches with them. The calls are asserted because without them the run would not be pointed
    // at the fake web.
    ASSERT_TRUE(harness.call("kv.set", Json{{"key", std::string(tools::web::SEARCH_ADDRESS_KEY)}, {"value", web.searchAddress()}}));
    ASSERT_TRUE(harness.call("kv.set", Json{{"key", std::string(tools::web::SEARCH_ENGINE_DOMAIN_KEY)}, {"value", "127.0.0.1"}}));
    std::string runId = harness.send("Research sourdough starter hydration and proofing",
                                     Json{{"workflowMode", "research"}, {"variantCount", 2}});
    EXPECT_EQ(harness.waitForEnd(runId), "complete");
    Json stored = harness.stored(runId);

    const Json& trace = stored.at("run").at("forageTrace");
    EXPECT_GE(trace.at("stats").at("fetched").get<int>(), 3);
    // At least three pages were fetched, yet the private page was never requested and robots.txt
    // was read once, so its rules are not fetched again for each page.
    EXPECT_TRUE(web.visitsOf("/private/notes").empty());
    EXPECT_EQ(web.visitsOf("/robots.txt").size(), 1u);
    bool cited = false;
    for (const auto& artifact : stored.at("artifacts")) {
        const std::string content = artifact.value("content", "");
        // The heading, the page title and the address must all appear in one and the same
        // artifact. Matches spread over several artifacts do not count as a citation.
        cited = cited || (content.find("## Sources") != std::string::npos &&
                          content.find(fakes::ALPHA_TITLE) != std::string::npos && content.find(web.baseUrl()) != std::string::npos);
    }
    EXPECT_TRUE(cited);
    // The variants were handed the captured pages' text.
    int grounded = 0;
    // Each request adds 1 or 0, and both phrases have to be in the same body: the heading of the
    // sources block and a word of the topic. Two matches are expected because the run asks for two
    // variants.
    for (const auto& request : fake.requests())
        grounded += request.body.find("ALLOCATED WEB SOURCES") != std::string::npos &&
                    request.body.find("sourdough") != std::string::npos;
    EXPECT_GE(grounded, 2);
    // The counterpart of the ungrounded run above: once sources were read, no notice of any kind
    // may contain that word.
    for (const auto& notice : harness.events()) {
        if (notice.name == "runs.notice") {
            EXPECT_EQ(notice.data.value("text", "").find("ungrounded"), std::string::npos) << notice.data.dump();
        }
    }
}

TEST(RunLifecycle, RefusedStartsLeaveNothingStored)
{
    // One refused start. Null banner fields mean that no notice is checked for that case, and
    // `withKeys` decides whether the harness is given provider keys.
    struct Case {
        const char* name;
        bool withKeys;
        const char* prompt;
        const char* rejection;
        const char* bannerKind;
        const char* bannerText;
    };
    // A prompt of three spaces is refused with the same message as an empty one, although a key is
    // present. The second case has a valid prompt and fails only for want of a key.
    const std::vector<Case> cases = {
        {"empty prompt", true, "   ", "The prompt is empty.", nullptr, nullptr},
        {"no key", false, "Write a haiku", "No usable API key for the routed worker model — add a provider key in the app "
                                            "(Settings → API keys) or switch models.",
         // No runtime is connected and no in-page model loaded: nothing at all can be called.
         "api_key_required", "No active API key found. Add a provider key to start running prompts."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeProvider fake;
        // Each case gets its own provider, harness and folder named after the case, so the counts
        // of zero below cannot be affected by the case before it.
        LifecycleHarness harness(fake, testing::testDataFolder(c.name), c.withKeys);
        auto sent = harness.call("runs.send", Json{{"prompt", c.prompt}});
        ASSERT_TRUE(sent.has_error());
        EXPECT_EQ(sent.error().code, "rejected");
        EXPECT_EQ(sent.error().message, c.rejection);
        if (c.bannerKind) {
            EXPECT_TRUE(hasNotice(harness, c.bannerKind, c.bannerText));
        }
        EXPECT_EQ(harness.call("runs.list")->size(), 0u);
        EXPECT_EQ(harness.call("runs.state")->at("inFlight"), false);
        // Zero requests means the refusal came before any model was asked, planning included.
        EXPECT_EQ(fake.requestCount(), 0u);
    }
}

TEST(RunLifecycle, ADatabaseThatOpensReadOnlyIsReportedShowsTheInterruptedRunCancelledAndChangesNothing)
{
    fakes::FakeProvider fake;
    const auto dir = testing::testDataFolder("read-only");
    const auto file = dir / "zornes-db.sqlite";
    {
        // Leaves a run stored as "executing", the state in which an interrupted app would leave
        // it. The scope closes this service before the harness opens the same file read-only.
        storage::StorageService created(dir);
        ASSERT_TRUE(created.saveRun(Json{{"id", "run-1"}, {"name", "Zorne run-1"}, {"prompt", "Write a haiku"},
                                         {"status", "executing"}, {"tasks", Json::array()}, {"createdAt", 1000},
                                         {"updatedAt", 2000}}));
    }
    // Taken between the two openings of the file, so the comparison at the end covers everything
    // the harness did.
    const std::vector<Json> before = readStored(file, "runs");
    {
        // SQLite opens a file it may not write for reading only (as root, permissions never refuse).
        LifecycleHarness harness(fake, dir, true, storage::OpenMode::ReadOnly);
        auto status = harness.call("storage.writeStatus");
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->at("writable"), false);
        // Kept in a variable because the refused send and its banner further down must repeat this
        // exact text.
        const std::string problem = status->at("problem").get<std::string>();
        EXPECT_EQ(problem, "The database " + file.string() +
                               " cannot be written: it opened read-only, because the file or its folder does not allow "
                               "writing. Nothing is saved until this is fixed.");

        // The run left executing reads as interrupted, though that could not be stored.
        auto listed = harness.call("runs.list");
        ASSERT_TRUE(listed.has_value());
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ(listed->at(0).at("status"), "cancelled");
        EXPECT_EQ(harness.stored("run-1").at("run").at("status"), "cancelled");
        EXPECT_EQ(harness.call("runs.startupNotice")->at("text"),
                  "A run was interrupted when the app last closed. Open it from History and use ⟳ Resume to pick up "
                  "where it left off.");

        // The send is refused with the storage problem before any provider is asked, as the
        // request count of zero below confirms.
        auto sent = harness.call("runs.send", Json{{"prompt", "Write two slogans"}});
        ASSERT_TRUE(sent.has_error());
        EXPECT_EQ(sent.error().code, "rejected");
        EXPECT_EQ(sent.error().message, problem);
        EXPECT_TRUE(hasNotice(harness, "banner", problem));
        EXPECT_FALSE(harness.call("runs.delete", Json{{"runId", "run-1"}}).has_value());
        EXPECT_EQ(harness.call("runs.list")->size(), 1u);
        EXPECT_EQ(fake.requestCount(), 0u);
    }
    // Compared after the harness is gone, so no late write can follow. The file must still say
    // "executing", although the same run was listed as cancelled: that status was only how the run
    // was read, not a stored change.
    EXPECT_EQ(readStored(file, "runs"), before) << "nothing stored was changed or deleted";
}

TEST(RunLifecycle, AWriteRefusedLaterIsToldToThePageAndRefusesTheNextSendWithItsText)
{
    fakes::FakeProvider fake;
    const auto dir = testing::testDataFolder("refused-write");
    LifecycleHarness harness(fake, dir);
    EXPECT_EQ(harness.call("storage.writeStatus")->at("writable"), true);
    // From now on every write of this connection fails as on a read-only file.
    harness.onCore([](CoreServices& services) { ASSERT_TRUE(coreStorage(services).database().exec("PRAGMA query_only = ON")); });

    // This send meets the problem through a write of its own that fails, so only the fact of an
    // error is checked. The second send is the one that must be rejected with the recorded problem
    // text.
    auto first = harness.call("runs.send", Json{{"prompt", "Write a haiku"}});
    ASSERT_TRUE(first.has_error());
    // The event is waited for because its message is the reference text: the write status and the
    // second send's error are compared with it.
    const CoreEvent told = harness.waitFor([](const CoreEvent& event) { return event.name == "storage.unwritable"; });
    const std::string problem = told.data.at("message").get<std::string>();
    EXPECT_EQ(problem, "The database " + (dir / "zornes-db.sqlite").string() +
                           " cannot be written: writing a record failed (attempt to write a readonly database). Nothing "
                           "is saved until this is fixed.");
    EXPECT_EQ(harness.call("storage.writeStatus")->at("problem"), problem);
    EXPECT_EQ(harness.call("runs.list")->size(), 0u) << "a run that could not be stored is not shown";

    auto second = harness.call("runs.send", Json{{"prompt", "Write a haiku"}});
    ASSERT_TRUE(second.has_error());
    EXPECT_EQ(second.error().code, "rejected");
    EXPECT_EQ(second.error().message, problem);
    EXPECT_EQ(harness.call("runs.state")->at("inFlight"), false);
}

TEST(RunLifecycle, ASecondStartIsRefusedAndCancelKeepsTheRunCancelledWithItsRunningTasksAborted)
{
    fakes::FakeProvider fake;
    // The angle planner answers at once; every task's call hangs until the run is cancelled.
    fake.setResponder(testing::plannerAtOnceThenSlowEcho(30s));
    LifecycleHarness harness(fake, testing::testDataFolder("cancel"));
    std::string runId = harness.send("Write two slogans for a bike shop", Json{{"variantCount", 2}});
    // Puts the run past its planning with a task in flight. Without this wait the cancel below
    // could arrive with no running task to abort.
    waitForARunningTask(harness, runId);

    auto second = harness.call("runs.send", Json{{"prompt", "Another prompt"}});
    ASSERT_TRUE(second.has_error());
    EXPECT_EQ(second.error().code, "rejected");
    EXPECT_EQ(second.error().message, IN_FLIGHT_REJECTION);
    EXPECT_TRUE(hasNotice(harness, "notice", std::string(IN_FLIGHT_NOTICE)));
    // Still one run: the refused start left no record next to the one in flight.
    EXPECT_EQ(harness.call("runs.list")->size(), 1u);

    auto cancelled = harness.call("runs.cancel", Json{{"runId", runId}});
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->at("cancelled"), true);
    // The record is read only after the end was reported. A read straight after the cancel call
    // could still find tasks being settled.
    EXPECT_EQ(harness.waitForEnd(runId), "cancelled");
    EXPECT_TRUE(hasNotice(harness, "notice", "Run cancelled."));
    Json run = harness.stored(runId).at("run");
    EXPECT_EQ(run.at("status"), "cancelled");
    int aborted = 0;
    for (const auto& [id, state] : run.at("taskStates").items()) {
        EXPECT_NE(state.at("status"), "running");
        aborted += state.at("status") == "aborted" ? 1 : 0;
    }
    // One running task was seen before the cancel, so at least one must be aborted. No exact
    // number is asked, because the wait above proves only one task running.
    EXPECT_GE(aborted, 1);
    EXPECT_EQ(harness.call("runs.state")->at("inFlight"), false);
}

TEST(RunLifecycle, ARunInWhichEveryTaskFailedEndsAsAnErrorNotAsComplete)
{
    fakes::FakeProvider fake;
    // This answers every request with a 400, the angle planner's included, so the run has to get
    // past a failed planning call and reach its tasks before it can fail in them.
    fake.setResponder([](const fakes::RecordedRequest&) {
        return fakes::ScriptedResponse::json(400, Json{{"error", {{"message", "model refused the request"}}}});
    });
    LifecycleHarness harness(fake, testing::testDataFolder("failed"));
    std::string runId = harness.send("Write two slogans for a bike shop", Json{{"variantCount", 2}});
    EXPECT_EQ(harness.waitForEnd(runId), "error");
    Json run = harness.stored(runId).at("run");
    EXPECT_EQ(run.at("status"), "error");
    for (const auto& [id, state] : run.at("taskStates").items())
        EXPECT_EQ(state.at("status"), "failed");
    // Only the start of the banner and the provider's message inside it are known, so the event is
    // fetched and searched instead of matched whole with hasNotice.
    CoreEvent banner = harness.waitFor([](const CoreEvent& event) {
        return event.name == "runs.notice" && event.data.at("kind") == "banner";
    });
    EXPECT_TRUE(banner.data.at("text").get<std::string>().starts_with("Zorne failure: ")) << banner.data.dump();
    EXPECT_NE(banner.data.at("text").get<std::string>().find("model refused the request"), std::string::npos);
}

TEST(RunLifecycle, ARunsEndWritesItsFinishedRecordOnce)
{
    // Each reading of the clock moves it on, so only the writes of the run's end share its time.
    auto clock = std::make_shared<std::atomic<int64_t>>(1'760'000'000'000);
    Sources sources = Sources::system();
    // fetch_add returns the value before the increment, so the first reading is 1,760,000,000,000
    // and the next 1,760,000,000,001. The counter is shared through the pointer, so copies of the
    // sources draw from one clock, and it is atomic so that readings from different threads never
    // repeat a value.
    sources.nowMillis = [clock] { return clock->fetch_add(1); };
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("written-once"), true, storage::OpenMode::ReadWrite,
                             sources);
    std::vector<Json> writes;
    std::function<void()> stopListening;
    harness.onCore([&](CoreServices& services) {
        storage::StorageService& storage = coreStorage(services);
        // The listener is given the key of the changed run and not its record, so it reads the
        // record back at each change. This keeps the states in the order they were written.
        // Notifications without a string key name no single run and are skipped.
        stopListening = storage.onRunsChanged([&storage, &writes](const Json& key) {
            if (!key.is_string())
                return;
            // The outer value says the read worked and the inner one that a record was found. Both
            // have to hold before the double dereference.
            if (auto run = storage.getRun(key); run.has_value() && *run)
                writes.push_back(**run);
        });
    });
    std::string runId = harness.send("Write two slogans for a bike shop", Json{{"variantCount", 2}});
    EXPECT_EQ(harness.waitForEnd(runId), "complete");
    // The listener refers to `writes`, which is declared after the harness and so destroyed before
    // it. It is removed on the core, where it was added, before the test reads the list.
    harness.onCore([&](CoreServices&) { stopListening(); });
    ASSERT_FALSE(writes.empty());
    const Json finished = writes.back();
    EXPECT_EQ(finished.at("status"), "complete");
    // The last write seen must equal what is stored now, so nothing changed the record after the
    // listener's final entry.
    EXPECT_EQ(dumpJson(finished), dumpJson(harness.stored(runId).at("run")));
    // Counts the writes that carry the finished record's time. If the run ended at time 500 and
    // was saved twice then, both entries would show 500 and the count would be 2. Writes from
    // earlier in the run carry smaller times and are not counted.
    std::size_t atTheEnd = 0;
    for (const Json& written : writes)
        atTheEnd += written.at("id") == runId && written.at("updatedAt") == finished.at("updatedAt") ? 1 : 0;
    EXPECT_EQ(atTheEnd, 1u) << "the finished run's record was written more than once at its end";
}

TEST(RunLifecycle, EveryModelCallOfARunIsChargedToItItsPlanningIncluded)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("planning-cost"));
    std::string runId = harness.send("Write two slogans for a bike shop", Json{{"variantCount", 2}});
    EXPECT_EQ(harness.waitForEnd(runId), "complete");
    bool planned = false;
    // The planner's call is recognised by a phrase of its prompt. Without this check the cost
    // comparison below could hold for a run that never asked a model to plan.
    for (const auto& request : fake.requests())
        planned = planned || request.body.find("planning distinct angles") != std::string::npos;
    EXPECT_TRUE(planned) << "the angle planner asked a model";
    // The fake answered every request once; each answer but memory mining's is one charged call of this run.
    Json run = harness.stored(runId).at("run");
    // The expected number comes from what the fake received and is not a fixed count, so a planner
    // call left uncharged would make the cost one too low.
    EXPECT_EQ(run.at("cost").at("calls"), testing::runRequestCount(fake));
    EXPECT_EQ(run.at("telemetry").at("cost").at("calls"), testing::runRequestCount(fake));
}

TEST(RunLifecycle, ABudgetStopCompletesTheRunAndSaysSo)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("budget"));
    // The cap has to be stored before the send. One cent is low enough for this small run to reach
    // it, which the `hit` flag below confirms.
    ASSERT_TRUE(harness.call("settings.zorne.patch", Json{{"runBudgetUsd", 0.01}}).has_value());
    std::string runId = harness.send("Write two slogans for a bike shop", Json{{"variantCount", 2}});
    EXPECT_EQ(harness.waitForEnd(runId), "complete");
    Json run = harness.stored(runId).at("run");
    const Json& budget = run.at("telemetry").at("budget");
    EXPECT_EQ(budget.at("budgetUsd"), 0.01);
    EXPECT_EQ(budget.at("hit"), true);
    EXPECT_TRUE(hasNotice(harness, "notice",
                          "Budget cap $0.01 reached — the run settled with the work it completed. Resume re-runs the rest."));
    // Reaching the cap stops tasks as a cancel does, but it must not be announced as one: the run
    // ends "complete" with the budget notice only.
    EXPECT_FALSE(hasNotice(harness, "notice", "Run cancelled."));
    // The tasks the stop cancelled are settled: nothing spins in a finished record.
    for (const auto& [id, state] : run.at("taskStates").items())
        EXPECT_NE(state.at("status"), "running") << id;
    // A task's status is kept twice, in the task states and on the task itself, so both are
    // checked. A task without a status passes, as it cannot show as running.
    for (const Json& task : run.at("tasks"))
        EXPECT_NE(task.value("status", ""), "running") << task.dump();
}

TEST(RunLifecycle, AToolRequestRunsOneDoerTaskAndStoresItsResult)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("tool"));
    const std::string prompt = "Convert this quarterly sales table into a PDF file";
    // No options are passed: the wording of the prompt alone leads to the single tool task instead
    // of a fan-out.
    std::string runId = harness.send(prompt);
    EXPECT_EQ(harness.waitForEnd(runId), "complete");
    Json stored = harness.stored(runId);
    const Json& run = stored.at("run");
    ASSERT_EQ(run.at("tasks").size(), 1u);
    EXPECT_EQ(run.at("tasks")[0].at("id"), "task-exec-001");
    EXPECT_EQ(run.at("tasks")[0].at("status"), "done");
    EXPECT_EQ(run.at("tasks")[0].at("artifacts"), Json::array({"exec-" + runId}));
    // A tool run stores neither a plan nor task states, so code that reads runs back cannot assume
    // these fields exist.
    EXPECT_FALSE(run.contains("plan"));
    EXPECT_FALSE(run.contains("taskStates"));
    const Json* result = artifactById(stored, "exec-" + runId);
    ASSERT_NE(result, nullptr);
    // The name takes the first 30 characters of the prompt even when that cuts a word, which gives
    // "Execution Result: Convert this quarterly sales t...".
    EXPECT_EQ(result->at("name"), "Execution Result: " + prompt.substr(0, 30) + "...");
    EXPECT_EQ(result->at("score"), 1);
    EXPECT_EQ(result->at("metadata").at("executionResult"), true);
    EXPECT_NE(result->at("content").get<std::string>().find("echo: "), std::string::npos);
    bool doerCall = false;
    for (const auto& request : fake.requests())
        doerCall = doerCall || request.body.find("You are a 'Doer' agent. Execute the user's request using tools.") !=
                                   std::string::npos;
    EXPECT_TRUE(doerCall);
    // The header counts the run as its one task: 0/1 while it runs, 1/1 once it succeeded, with the status its
    // record ends with.
    harness.waitFor([&](const CoreEvent& event) {
        return event.name == "runs.progress" && event.data.at("runId") == runId &&
               event.data.at("progress").at("status") == "complete";
    });
    // Collected only after the wait above has seen the completing event, so the list already
    // contains it when its last entry is checked.
    std::vector<Json> progress;
    for (const auto& event : harness.events())
        if (event.name == "runs.progress" && event.data.at("runId") == runId)
            progress.push_back(event.data.at("progress"));
    ASSERT_FALSE(progress.empty());
    for (const auto& entry : progress)
        EXPECT_EQ(entry.at("total"), 1) << entry.dump();
    // The extra parentheses keep the braced value as one macro argument. The preprocessor does not
    // group by braces and would split it at the commas.
    EXPECT_EQ(progress.back(), (Json{{"done", 1}, {"total", 1}, {"status", "complete"}, {"runStatus", "complete"}}));
}

TEST(RunLifecycle, ARunKilledMidwayIsFoundOnRestartWithItsFinishedWorkKept)
{
    fakes::FakeProvider fake;
    const auto dir = testing::testDataFolder("killed");
    const std::string runId = testing::killMidway(fake, dir);
    ASSERT_FALSE(runId.empty()) << "no artifact and snapshot were written";
    {
        // Shows that the file still says "executing" after the kill, so the "cancelled" read below
        // is the work of the restart. The scope closes this service before the harness opens the
        // same folder.
        storage::StorageService storage(dir);
        ASSERT_EQ((**storage.getRun(Json(runId))).at("status"), "executing");
    }

    LifecycleHarness restarted(fake, dir);
    Json stored = restarted.stored(runId);
    EXPECT_EQ(stored.at("run").at("status"), "cancelled");
    // Both tasks stay on the record although only one artifact was stored, so the unfinished task
    // is not lost.
    EXPECT_EQ(stored.at("run").at("tasks").size(), 2u);
    ASSERT_EQ(stored.at("artifacts").size(), 1u);
    const Json& kept = stored.at("artifacts")[0];
    EXPECT_TRUE(kept.at("metadata").at("taskId").get<std::string>().starts_with("task-variant-"));
    EXPECT_NE(kept.at("content").get<std::string>().find("echo: "), std::string::npos);
    auto notice = restarted.call("runs.startupNotice");
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->at("text"), "A run was interrupted when the app last closed. Open it from History and use ⟳ Resume "
                                  "to pick up where it left off.");
}

TEST(RunLifecycle, CancelWhileThePlanIsMadeStartsNothingAndStoresNothing)
{
    fakes::FakeProvider fake;
    // The angle planner's call hangs; nothing else may be asked for but the prompt's mining.
    fake.setResponder([](const fakes::RecordedRequest& request) { return testing::slowEcho(request, 30s); });
    const auto dir = testing::testDataFolder("plan-cancel");
    LifecycleHarness harness(fake, dir);
    // The send does not return until planning is over, so it runs on a second thread while the
    // test acts on the run. The async policy is needed: a deferred call would not start before its
    // result was asked for.
    auto sending = std::async(std::launch::async, [&] {
        return harness.call("runs.send", Json{{"prompt", "Write two slogans for a bike shop"},
                                              {"options", {{"variantCount", 2}}}});
    });
    CoreEvent waiting = harness.waitFor([](const CoreEvent& event) {
        return event.name == "runs.planning" && event.data.at("planning") == true &&
               event.data.at("waitingOnModel") == true;
    });
    // The planning event is where the test learns the run's id, because the send that would return
    // it is still blocked.
    const std::string runId = waiting.data.at("runId").get<std::string>();
    ASSERT_FALSE(runId.empty());

    // The run in flight is the one being planned; pause and steering wait for its tasks.
    auto state = harness.call("runs.state");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->at("inFlight"), true);
    EXPECT_EQ(state->at("activeRunId"), runId);
    EXPECT_EQ(state->at("planning"), (Json{{"runId", runId}, {"waitingOnModel", true}}));
    // The text is an owned string because it is built from the run's id while the test runs. The
    // method names are literals, so plain pointers are enough for them.
    struct Refused {
        const char* method;
        Json params;
        std::string text;
    };
    const std::string planned = "Run " + runId + " is still being planned — pause and steering open once its tasks start.";
    const std::string gone = "Run run-gone is not in flight — only the run in flight can be paused, resumed or steered.";
    const std::vector<Refused> refused = {
        {"runs.pause", Json{{"runId", runId}}, planned},
        {"runs.resume", Json{{"runId", runId}}, planned},
        {"runs.steer", Json{{"runId", runId}, {"text", "shorter"}}, planned},
        {"runs.pause", Json{{"runId", "run-gone"}}, gone},
        {"runs.steer", Json{{"runId", "run-gone"}, {"text", "shorter"}}, gone},
    };
    // Both situations give the code "not_in_flight", and only the message tells a run still being
    // planned from an id that is not in flight at all.
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
        auto answer = harness.call(c.method, c.params);
        ASSERT_TRUE(answer.has_error());
        EXPECT_EQ(answer.error().code, "not_in_flight");
        EXPECT_EQ(answer.error().message, c.text);
    }

    // Cancel once the planner's call is waiting at the provider, so it is stopped where it waits.
    for (int i = 0; i < 1000 && testing::runRequestCount(fake) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // The loop above gives up after 1000 waits of 10 ms, about ten seconds, and this line then
    // ends the test. Exactly one request also shows that nothing but the planner has asked so far.
    ASSERT_EQ(testing::runRequestCount(fake), 1u);
    auto cancelled = harness.call("runs.cancel", Json{{"runId", runId}});
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->at("cancelled"), true);
    ASSERT_EQ(sending.wait_for(60s), std::future_status::ready);
    auto sent = sending.get();
    ASSERT_TRUE(sent.has_error());
    // The blocked send itself is answered with the error "cancelled", so its caller gets no run id
    // for a run that was never stored.
    EXPECT_EQ(sent.error().code, "cancelled");
    EXPECT_EQ(sent.error().message, "Run cancelled.");
    EXPECT_TRUE(hasNotice(harness, "notice", "Run cancelled."));

    EXPECT_EQ(harness.call("runs.list")->size(), 0u);
    EXPECT_TRUE(readStored(dir / "zornes-db.sqlite", "artifacts").empty());
    state = harness.call("runs.state");
    EXPECT_EQ(state->at("inFlight"), false);
    EXPECT_TRUE(state->at("planning").is_null());
    EXPECT_FALSE(state->at("progress").contains(runId));
    EXPECT_EQ(testing::runRequestCount(fake), 1u) << "no task was dispatched";
    // The page was told that planning began, so it must also be told, for the same run, that
    // planning is over, even though no task followed.
    harness.waitFor([&](const CoreEvent& event) {
        return event.name == "runs.planning" && event.data.at("runId") == runId && event.data.at("planning") == false;
    });
}

TEST(RunLifecycle, DeletingARunInFlightCancelsItAndNothingWritesItsRecordsBack)
{
    fakes::FakeProvider fake;
    // The planner answers at once; every task streams slowly, so a run left going would still store its work.
    fake.setResponder(testing::plannerAtOnceThenSlowEcho(1500ms));
    const auto dir = testing::testDataFolder("delete-in-flight");
    LifecycleHarness harness(fake, dir);
    std::string runId = harness.send("Write two slogans for a bike shop", Json{{"variantCount", 2}});
    // The delete has to meet a run with work in progress. Before a task runs there would be no
    // late result that could be written back.
    waitForARunningTask(harness, runId);

    auto deleted = harness.call("runs.delete", Json{{"runId", runId}});
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    // Deleting the record does not silence the run: its end is still reported, as cancelled.
    EXPECT_EQ(harness.waitForEnd(runId), "cancelled");
    // Past the time the streamed tasks would have taken to finish and be stored.
    std::this_thread::sleep_for(4s);

    // If each of the two variants takes the 1.5 seconds set above, they need at most 3 seconds
    // even one after the other. The 4-second pause therefore leaves time for any late write to
    // show up in these checks.
    EXPECT_EQ(harness.call("runs.get", Json{{"runId", runId}}).error().code, "not_found");
    // Read from the file itself, because the run can no longer be fetched and artifacts left
    // behind would not show through it. Each one is matched by the run id in its metadata.
    for (const auto& artifact : readStored(dir / "zornes-db.sqlite", "artifacts"))
        EXPECT_NE(artifact.at("metadata").value("runId", ""), runId) << artifact.dump();
    EXPECT_TRUE(readStored(dir / "zornes-db.sqlite", "runs").empty());
    auto state = harness.call("runs.state");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->at("inFlight"), false);
    EXPECT_FALSE(state->at("progress").contains(runId));
}

TEST(RunLifecycle, TheToolCallAsksForTheConfiguredChunkSize)
{
    // The chunk size within its range, and never below 1,024 output tokens.
    const std::pair<const char*, int64_t> cases[] = {{R"({"chunkSize":20000})", 20000}, {R"({"chunkSize":500})", 1024}};
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        fakes::FakeProvider fake;
        // The folder is named after the expected value, so the two cases do not share a database
        // or its stored configuration.
        LifecycleHarness harness(fake, testing::testDataFolder(std::string("tool-ceiling-") + std::to_string(expected)));
        // The configuration is stored as JSON text, so the value sent is a string and not an
        // object. It must be in place before the send.
        ASSERT_TRUE(harness.call("kv.set", Json{{"key", "markovian_config_v1"}, {"value", stored}}).has_value());
        std::string runId = harness.send("Convert this quarterly sales table into a PDF file");
        EXPECT_EQ(harness.waitForEnd(runId), "complete");
        // Stays empty if no Doer request names a ceiling. The comparison at the end then fails
        // instead of passing on a default.
        std::optional<int64_t> ceiling;
        for (const auto& request : fake.requests()) {
            if (request.body.find("You are a 'Doer' agent.") == std::string::npos)
                continue;
            Json body = request.json();
            // Providers name the output limit differently: two top-level names, and one nested
            // under generationConfig. All three are read so that the test does not depend on which
            // request format the routed model uses.
            for (const char* key : {"max_tokens", "max_completion_tokens"})
                if (body.contains(key))
                    ceiling = body[key].get<int64_t>();
            if (body.contains("generationConfig") && body["generationConfig"].contains("maxOutputTokens"))
                ceiling = body["generationConfig"]["maxOutputTokens"].get<int64_t>();
        }
        // With several Doer requests the last ceiling found is compared. A chunk size of 20000 is
        // passed on as it is, while 500 is raised to 1024.
        EXPECT_EQ(ceiling, expected);
    }
}

} // namespace
} // namespace zornes::runs
