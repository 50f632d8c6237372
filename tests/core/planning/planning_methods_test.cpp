/*
 * Runs the planning, mention and artifact methods the way a client would, by name with JSON
 * parameters, and checks the JSON or error that comes back. The fixture wires a method registry to
 * storage in a temporary folder, an in-memory settings store and a worker pool, then starts a core
 * whose executor runs the method coroutines. Calls go through that executor and block the test
 * until the answer is ready, so they need a started core. Some tests install again halfway through
 * to put damaged or newer storage under the same core.
 */
#include "core/planning/planning_methods.hpp"

#include "core/foundation/core_runtime.hpp"
#include "core/foundation/held_worker.hpp"
#include "core/foundation/memory_key_value_store.hpp"
#include "core/planning/mention_pool_source.hpp"
#include "../foundation/storage/storage_test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zornes::planning {
namespace {

namespace asio = boost::asio;

class PlanningMethods : public ::testing::Test {
protected:
    // The methods are in the registry before the core starts, so a test body can call them at
    // once.
    void SetUp() override
    {
        install();
        m_core.start();
    }
    // The order matters: the core stops first so no coroutine still uses the storage, then the
    // storage closes, and only then is the folder beneath it deleted.
    void TearDown() override
    {
        m_core.stop();
        m_storage.reset();
        std::filesystem::remove_all(m_dir);
    }

    enum class Database { Fresh, Damaged, Newer };

    /// A fresh registry over storage in a fresh folder; a damaged database, or one with an artifact and a memory
    /// stamped newer than this build, when asked.
    void install(Database database = Database::Fresh)
    {
        // The old methods go before the storage they were installed with, so the registry does not
        // outlive what its entries work on.
        m_methods = core::MethodRegistry();
        m_storage.reset();
        // Also clears what an aborted run of the same test left behind; remove_all accepts a
        // folder that does not exist.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        // The text has to be in place before m_storage is constructed below, so that the service
        // meets the damaged file when it opens.
        if (database == Database::Damaged)
            std::ofstream(m_dir / "zornes-db.sqlite") << "not a database, not at all, not even close to one";
        if (database == Database::Newer) {
            {
                // A separate, short-lived service writes the records; the inner scope closes it
                // before the version stamp is changed in the file underneath.
                storage::StorageService storage(m_dir);
                // ASSERT_TRUE returns from the function it stands in, so install() has to keep its
                // void return type.
                ASSERT_TRUE(storage.saveArtifact(Json{{"id", "art-1"}, {"name", "Notes"}, {"content", "# Notes"}}));
                ASSERT_TRUE(storage.saveMemory(Json{{"id", "mem-1"}, {"content", "Prefers tabs"}, {"layer", "working"}}));
            }
            storage::testing::stampNewerVersion(m_dir / "zornes-db.sqlite");
        }
        // The storage must exist before the next call dereferences it. The clock is a constant, so
        // answers that depend on the year stay the same whenever the test runs.
        m_storage.emplace(m_dir);
        // 2026-07-01T12:00:00Z
        installPlanningMethods(m_methods, Sources{[] { return int64_t{1782907200000}; }, [] { return 0.5; }},
                               *m_storage, m_settings, m_reader);
    }

    /// Calls a method on the core thread and waits for its answer.
    Result<Json> call(const std::string& name, Json params)
    {
        // get() blocks the test thread until the coroutine has finished and rethrows what it
        // threw. It must not be called from the core thread, which would then wait for itself.
        return asio::co_spawn(m_core.executor(), m_methods.call(name, std::move(params)), asio::use_future).get();
    }

    // Named after the running test, so tests run side by side in separate processes do not delete
    // each other's database. The test info is already set when gtest constructs the fixture.
    std::filesystem::path m_dir = std::filesystem::temp_directory_path() /
                                  ("planning-methods-" + std::string(::testing::UnitTest::GetInstance()
                                                                         ->current_test_info()
                                                                         ->name()));
    MemoryKeyValueStore m_settings;
    // Stored lists are read here instead of on the core; tests occupy this pool to show which
    // answers depend on it.
    core::WorkerPool m_reader;
    // Optional so that it can be closed and opened again within one test, and closed before its
    // folder is removed.
    std::optional<storage::StorageService> m_storage;
    core::MethodRegistry m_methods;
    // Declared last and therefore destroyed first, ahead of the registry, storage and pool that
    // its work uses.
    core::CoreRuntime m_core;
};

TEST_F(PlanningMethods, AnswersTheComposer)
{
    struct Row {
        std::string method;
        Json params;
        Json answer;
    };
    // Nothing found is answered with an explicit null, not with a missing key: blank text gives a
    // null mode with confidence 0, and "Explain recursion" a null count. The docx row shows that a
    // format can require a tool while the medium stays markdown.
    const std::vector<Row> rows = {
        {"planning.detectIntent", {{"text", "variants of a game"}}, {{"mode", "ZORNE"}, {"confidence", 2.0 / 3}}},
        {"planning.detectIntent", {{"text", "   "}}, {{"mode", nullptr}, {"confidence", 0}}},
        {"planning.parseCount", {{"text", "make 12 landing pages"}}, {{"count", 12}}},
        {"planning.parseCount", {{"text", "Explain recursion"}}, {{"count", nullptr}}},
        {"planning.analyzePrompt",
         {{"prompt", "Give me 3 variants of a landing page @format:markdown"}},
         {{"intent", {{"mode", "ZORNE"}, {"confidence", 1}}},
          {"count", 3},
          {"needsTool", false},
          {"medium", "markdown"},
          {"formats", {"markdown"}}}},
        {"planning.analyzePrompt",
         {{"prompt", "Summarise the notes @format:docx"}},
         {{"intent", {{"mode", nullptr}, {"confidence", 0}}},
          {"count", nullptr},
          {"needsTool", true},
          {"medium", "markdown"},
          {"formats", {"docx"}}}},
        {"planning.attachmentBlock",
         {{"attachments", Json::array({{{"name", "a.png"}, {"type", "image/png"}, {"size", 10}, {"text", nullptr}}})}},
         {{"block", "\nATTACHED FILES MANIFEST:\n- a.png (image/png, 10 B)\n\nWhen you need to pass an attached file "
                    "to a tool, reference it by exact name from the manifest above (e.g. `{ \"name\": \"report.pdf\" "
                    "}`). The runtime materializes it."}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method + " " + row.params.dump());
        Result<Json> answer = call(row.method, row.params);
        // Stops at the first failed call, because the next line dereferences the answer.
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        // Compares the whole answer, so a field added to a method's reply fails its row until the
        // table is updated.
        EXPECT_EQ(*answer, row.answer);
    }
}

TEST_F(PlanningMethods, QueryPlanTakesTheYearFromTheClockUnlessGiven)
{
    // Without currentYear the year comes from the fixture's clock, which stands in July 2026, so
    // the third query ends in 2026. The second call passes 2030, and that replaces the clock's
    // year.
    Result<Json> fromClock = call("planning.queryPlan", {{"prompt", "latest Node release notes"}});
    ASSERT_TRUE(fromClock.has_value());
    EXPECT_EQ(fromClock->at("queries").at(2).at("query"), "latest Node release notes latest 2026");
    Result<Json> given = call("planning.queryPlan", {{"prompt", "latest Node release notes"}, {"currentYear", 2030}});
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->at("queries").at(2).at("query"), "latest Node release notes latest 2030");
}

TEST_F(PlanningMethods, ModesAndBadParameters)
{
    Result<Json> modes = call("planning.intentModes", Json::object());
    ASSERT_TRUE(modes.has_value());
    // The exact size is pinned, so adding or removing a mode means changing this number too.
    EXPECT_EQ(modes->at("modes").size(), 107u);
    EXPECT_EQ(modes->at("modes").at(0), (Json{{"id", "CODE"}, {"color", "#3B82F6"}, {"hud", "CODE"}}));
    EXPECT_EQ(modes->at("defaultColor"), "#94A3B8");

    // "text" is left out. The method reports this as an error result with a code, not as an
    // exception coming out of call().
    Result<Json> missing = call("planning.detectIntent", Json::object());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "bad_request");
}

// Collects one key from each item in order. A missing key becomes null instead of being skipped,
// so the result has as many entries as the input and positions still match.
std::vector<Json> field(const Json& items, const char* key)
{
    std::vector<Json> out;
    for (const Json& item : items)
        out.push_back(item.value(key, Json()));
    return out;
}

TEST_F(PlanningMethods, PreviewShowsThePlanASendWouldStartFrom)
{
    // expected lists only the keys a row cares about; others in the preview are ignored. Empty
    // taskIds switch off both the id and the temperature check for that row.
    struct Row {
        std::string name;
        Json params;
        Json settings;
        Json expected;
        std::vector<std::string> taskIds;
        std::vector<Json> temperatures;
    };
    // Matches a task whose temperature is null and also one without the key, since field() gives
    // null for both.
    const Json none = nullptr;
    // Counts are bounded at both ends: 0 becomes 1, and 40 becomes the 20 set by variantMax. The
    // writer row expects seven tasks: three reviews, their digest, one edit and two versions.
    // dagPlannerEnabled is on for both writer and research, yet only research reports a
    // model-written task graph.
    const std::vector<Row> rows = {
        {"three variants",
         {{"prompt", "Give me 3 variants of a blog post"}},
         Json::object(),
         {{"mode", "create"}, {"count", 3}, {"shape", "fan-out"}, {"medium", "markdown"},
          {"modelSteps", {{"angles", true}, {"taskGraph", false}}}, {"maxAgents", 15}, {"forage", nullptr}},
         {"task-variant-001", "task-variant-002", "task-variant-003"},
         {0.4, 0.7, 1.0}},
        {"a count of zero still runs one variant",
         {{"prompt", "0 variants of a poem"}},
         Json::object(),
         {{"count", 1}, {"modelSteps", {{"angles", false}, {"taskGraph", false}}}},
         {"task-variant-001"},
         {none}},
        {"the option's count is bounded by variantMax",
         {{"prompt", "a poem"}, {"count", 40}},
         {{"variantMax", 20}, {"temperatureVarianceEnabled", false}},
         {{"count", 20}, {"maxAgents", 25}},
         {},
         {}},
        {"a tool request builds no plan",
         {{"prompt", "Convert this to PDF"}, {"mode", "writer"}},
         Json::object(),
         {{"shape", "tool"}, {"toolPath", true}, {"tasks", Json::array()}, {"maxAgents", nullptr}},
         {},
         {}},
        {"writer pipeline with versions",
         {{"prompt", "Please rewrite my essay"}, {"mode", "writer"}},
         {{"dagPlannerEnabled", true}},
         {{"shape", "writer"}, {"modelSteps", {{"angles", false}, {"taskGraph", false}}}},
         {"task-review-001", "task-review-002", "task-review-003", "task-review-digest", "task-edit-001",
          "task-version-001", "task-version-002"},
         {none, none, none, none, none, none, none}},
        {"research arms the forage and may be model-written",
         {{"prompt", "latest research on bee decline @format:html"}, {"mode", "research"}, {"count", 2}},
         {{"dagPlannerEnabled", true}},
         {{"mode", "research"}, {"medium", "markdown"}, {"formats", {"html"}},
          {"modelSteps", {{"angles", true}, {"taskGraph", true}}}},
         {"task-variant-001", "task-variant-002"},
         {none, none}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written for every row, even when empty, so that no row inherits the settings of the one
        // before. The methods are already installed, so they have to pick up the new value at call
        // time.
        m_settings.set("kestrivel_zorne_settings_v1", row.settings.dump());
        Result<Json> preview = call("planning.previewPlan", row.params);
        ASSERT_TRUE(preview.has_value()) << preview.error().message;
        for (const auto& [key, value] : row.expected.items())
            EXPECT_EQ(preview->at(key), value) << key;
        if (!row.taskIds.empty()) {
            // The ids are turned into Json values because field() returns Json; the order of the
            // tasks is checked along with their names.
            EXPECT_EQ(field(preview->at("tasks"), "task_id"), std::vector<Json>(row.taskIds.begin(), row.taskIds.end()));
            EXPECT_EQ(field(preview->at("tasks"), "temperature"), row.temperatures);
        }
    }

    // Relies on the research row being last in the table, and on its settings still being stored
    // from the loop.
    Result<Json> research = call("planning.previewPlan", rows.back().params);
    ASSERT_TRUE(research.has_value());
    EXPECT_EQ(research->at("forage").at("primaryIntent"), "freshness");
    EXPECT_EQ(research->at("forage").at("citationRequired"), true);
    // "cli" inside "decline" is a docs phrase, so the freshness query comes third.
    EXPECT_EQ(research->at("forage").at("queries").at(2).at("query"), "latest research on bee decline @format:html latest 2026");

    // Clears the dagPlannerEnabled left by the last row before the first row is previewed again.
    // That row asks for three variants, so three roles are expected, one per task in task order.
    m_settings.set("kestrivel_zorne_settings_v1", "{}");
    Result<Json> roles = call("planning.previewPlan", rows.front().params);
    ASSERT_TRUE(roles.has_value());
    EXPECT_EQ(field(roles->at("tasks"), "role"), (std::vector<Json>{"Minimalist", "Maximalist", "First-Person Author"}));
}

TEST_F(PlanningMethods, MentionPoolListsStoredItemsWithoutTheirContent)
{
    // Content and prompt are saved on purpose, so the check further down has something that could
    // leak into the pool.
    ASSERT_TRUE(m_storage
                    ->saveArtifact(Json{{"id", "art-1"},
                                        {"name", "Notes"},
                                        {"type", "markdown"},
                                        {"prompt", "Summarise the notes"},
                                        {"content", "# Notes"}})
                    .has_value());
    ASSERT_TRUE(m_storage
                    ->saveMemory(Json{{"id", "mem-1"},
                                      {"content", "Prefers tabs"},
                                      {"type", "preference"},
                                      {"layer", "long_term"},
                                      {"lastAccessed", 5}})
                    .has_value());
    // The pending file needs no storage. It follows the stored artifact, its id is "file:" plus
    // its name, and 1536 bytes are shown as 1536 / 1024 = 1.5 KB.
    Result<Json> pool = call("mentions.pool", {{"pending", Json::array({{{"name", "a.txt"}, {"size", 1536}}})}});
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    EXPECT_EQ(pool->at("skills"), Json::array());
    EXPECT_EQ(field(pool->at("artifacts"), "id"), (std::vector<Json>{"art-1", "file:a.txt"}));
    EXPECT_EQ(pool->at("artifacts").at(1).at("subtitle"), "Pending upload · 1.5 KB");
    // The layer long_term is shown with a blank and the type in capitals. "general" appears
    // although the saved memory names no such value.
    EXPECT_EQ(pool->at("memories").at(0),
              (Json{{"kind", "memory"}, {"id", "mem-1"}, {"name", "Prefers tabs"}, {"subtitle", "long term · general"},
                    {"badge", "PREFERENCE"}}));
    EXPECT_EQ(pool->at("formats").size(), 19u);
    for (const char* list : {"artifacts", "memories", "formats"})
        for (const Json& item : pool->at(list))
            EXPECT_FALSE(item.contains("content")) << list;

    // Unreadable storage does not fail the pool. The stored lists are left out altogether, which a
    // caller can tell from an empty list, and the formats still come because they do not depend on
    // the database.
    install(Database::Damaged);
    Result<Json> unreadable = call("mentions.pool", Json::object());
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_FALSE(unreadable->contains("artifacts"));
    EXPECT_FALSE(unreadable->contains("memories"));
    EXPECT_EQ(unreadable->at("formats").size(), 19u);
}

TEST_F(PlanningMethods, StoredListsAreReadOffTheCoreAndKeptUntilAStoreChanges)
{
    ASSERT_TRUE(m_storage->saveArtifact(Json{{"id", "art-1"}, {"name", "Notes"}, {"content", "# Notes"}, {"version", 2}}));
    // Declared outside the block so that the answers can be collected after the pool has been
    // released.
    std::future<Result<Json>> popup;
    std::future<Result<Json>> files;
    {
        core::testing::HeldWorker held(m_reader);
        // Spawned directly because call() would block here: the answer cannot arrive while this
        // thread keeps the pool held.
        popup = asio::co_spawn(m_core.executor(), m_methods.call("mentions.pool", Json::object()), asio::use_future);
        files = asio::co_spawn(m_core.executor(), m_methods.call("artifacts.list", Json::object()), asio::use_future);
        // The core answers the composer while the popup's and the dialog's lists wait for the pool.
        EXPECT_EQ(call("planning.parseCount", {{"text", "make 3 pages"}})->at("count"), 3);
        // A zero wait only polls. parseCount was spawned after these two and has already answered,
        // so they are waiting for the pool and not for their turn on the core.
        EXPECT_EQ(popup.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_EQ(files.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    }
    EXPECT_EQ(files.get()->size(), 1u);
    // A future gives its result only once, so it is kept for the comparison with the second
    // answer.
    auto first = popup.get();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(field(first->at("artifacts"), "id"), (std::vector<Json>{"art-1"}));

    // Kept while nothing changed: a held pool does not hold the popup up.
    {
        // If the list were read from storage again, this call would never return, so getting an
        // answer at all shows that the kept list was used.
        core::testing::HeldWorker held(m_reader);
        EXPECT_EQ(*call("mentions.pool", Json::object()), *first);
    }
    // A write to either store is read anew.
    ASSERT_TRUE(m_storage->saveArtifact(Json{{"id", "art-2"}, {"name", "Plan"}, {"content", "# Plan"}}));
    EXPECT_EQ(field(call("mentions.pool", Json::object())->at("artifacts"), "id"), (std::vector<Json>{"art-1", "art-2"}));
    ASSERT_TRUE(m_storage->saveMemory(Json{{"id", "mem-1"}, {"content", "Prefers tabs"}, {"layer", "working"}}));
    EXPECT_EQ(field(call("mentions.pool", Json::object())->at("memories"), "id"), (std::vector<Json>{"mem-1"}));

    // The context dialog's list: every artifact without its content.
    Result<Json> listing = call("artifacts.list", Json::object());
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    // The revision is present although the test never saved one, while version appears just for
    // the artifact that was given it.
    EXPECT_EQ(*listing, (Json{{{"id", "art-1"}, {"name", "Notes"}, {"version", 2}, {"revision", 1}},
                              {{"id", "art-2"}, {"name", "Plan"}, {"revision", 1}}}));
    // Unlike mentions.pool, this method has nothing to offer without the database, so it answers
    // with an error.
    install(Database::Damaged);
    EXPECT_EQ(call("artifacts.list", Json::object()).error().code, "storage_unavailable");
}

TEST_F(PlanningMethods, AFileTheStorageRefusedIsReadByNoWorker)
{
    // The database does hold an artifact and a memory, so lists missing below are due to the
    // refusal and not to empty tables.
    install(Database::Newer);
    ASSERT_TRUE(m_storage->failure());
    // The dialog's list answers the refusal; the popup leaves the stored lists out, as when they cannot be read.
    Result<Json> listing = call("artifacts.list", Json::object());
    ASSERT_TRUE(listing.has_error());
    // The storage's own message reaches the caller unchanged.
    EXPECT_EQ(listing.error().message, m_storage->failure()->message);
    Result<Json> popup = call("mentions.pool", Json::object());
    ASSERT_TRUE(popup.has_value()) << popup.error().message;
    EXPECT_FALSE(popup->contains("artifacts")) << popup->dump();
    EXPECT_FALSE(popup->contains("memories")) << popup->dump();
}

TEST_F(PlanningMethods, ARunStartReadsOnlyWhatItsPromptMentions)
{
    for (const char* id : {"art-1", "art-2"})
        ASSERT_TRUE(m_storage->saveArtifact(Json{{"id", id}, {"name", id}, {"content", std::string("# Body of ") + id}})
                        .has_value());
    ASSERT_TRUE(m_storage->saveMemory(Json{{"id", "mem-1"}, {"content", "Prefers tabs"}, {"layer", "long_term"}})
                    .has_value());
    const std::vector<PendingAttachment> pending{{"a.txt", 1536}};
    struct Case {
        const char* prompt;
        std::vector<std::string> artifactIds;
        std::size_t memories;
    };
    // The pending file is in the pool whether or not the prompt mentions it. An unknown id such as
    // "missing" is passed over without an error, and the @ in a mail address is not taken for a
    // mention.
    const std::vector<Case> cases{
        {"Write a tagline for a bakery", {"file:a.txt"}, 0},
        {"Use @artifact:art-2, @artifact:missing and @artifact:file:a.txt", {"art-2", "file:a.txt"}, 0},
        {"Keep @memory:mem-1 in mind, mail me@example.com", {"file:a.txt"}, 1},
    };
    // The full pool serves as the reference: two stored artifacts and one pending file make three.
    const MentionPool whole = buildMentionPool({}, *m_storage->getAllArtifacts(), pending, *m_storage->getMemories());
    ASSERT_EQ(whole.artifacts.size(), 3u);
    for (const Case& c : cases) {
        MentionPool mentioned = readMentionedPool(*m_storage, c.prompt, pending);
        std::vector<std::string> ids;
        for (const MentionItem& item : mentioned.artifacts)
            ids.push_back(item.id);
        EXPECT_EQ(ids, c.artifactIds) << c.prompt;
        EXPECT_EQ(mentioned.memories.size(), c.memories) << c.prompt;
        // This is what makes the smaller read acceptable: expanding the prompt must give the same
        // text as with everything loaded.
        EXPECT_EQ(expandMentions(c.prompt, mentioned).text, expandMentions(c.prompt, whole).text) << c.prompt;
    }
}

} // namespace
} // namespace zornes::planning
