// The memory store over a real database: defaults, ledger entries, layer moves,
// supersession and damaged records.
#include "memory_fixture.hpp"

#include "core/foundation/logger.hpp"
#include "core/memory/memory_enrichment.hpp"
#include "core/memory/memory_methods.hpp"
#include "core/planning/angle_dedupe.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <sqlite3.h>

namespace zornes::memory {
namespace {

using testing::MemoryFixture;
using testing::T0;

std::vector<std::string> actions(const std::vector<Json>& entries)
{
    // The ledger's order is kept, which is newest first, so the expected lists in the tests read
    // backwards in time.
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry.at("action").get<std::string>());
    return out;
}

TEST_F(MemoryFixture, AMemoryMadeFromItsContentAloneGetsTheDefaultsItsEnrichmentAndOneCreateEntry)
{
    NewMemory input;
    input.content = "Prefer Tailwind over plain css in the Dashboard app";
    MemoryRecord made = run(store().add(input));
    EXPECT_TRUE(made.id.starts_with("mem-"));
    EXPECT_EQ(made.type, "general");
    EXPECT_EQ(made.layer, "short_term");
    EXPECT_EQ(made.accessCount, 1);
    EXPECT_EQ(made.confidence, 0.7);
    EXPECT_EQ(made.timestamp, now);
    EXPECT_EQ(made.domain, "tech/frontend");
    // The namespace is the last part of the domain path, here "frontend" from "tech/frontend".
    EXPECT_EQ(made.namespace_, "frontend");
    ASSERT_TRUE(made.entities.has_value());
    EXPECT_FALSE(made.entities->empty());
    auto all = store().records();
    ASSERT_EQ(all.size(), 1u);
    // Comparing the JSON forms covers the serialised fields at once, so a field that add returns
    // but fails to keep shows up here.
    EXPECT_EQ(toJson(all[0]), toJson(made));
    auto entries = ledger();
    ASSERT_EQ(actions(entries), std::vector<std::string>{"create"});
    EXPECT_EQ(entries[0].at("newState"), made.content);
    EXPECT_EQ(entries[0].at("details"), (Json{{"domain", "tech/frontend"}, {"type", "general"}, {"layer", "short_term"}}));
}

TEST_F(MemoryFixture, ACorrectionTagsTheEarlierMemorySupersededOnceAndLogsTheUpdate)
{
    MemoryRecord old = add("indent with tabs width");
    // The step makes the first creation strictly older than what follows, which is what lets the
    // test expect it at index 2.
    now += 1000;
    // The new text opens with "actually" and shares "indent", "with" and "width" with the earlier
    // one. The store has to find the earlier memory itself, as no id is passed.
    MemoryRecord fresh = add("actually indent with spaces width");
    EXPECT_EQ(fresh.supersedes, old.id);
    auto stored = store().get(old.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::count(stored->tags.begin(), stored->tags.end(), "superseded"), 1);
    // The update and the new memory's creation share one instant; the old creation is the oldest entry.
    auto entries = ledger();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].at("memoryId"), old.id);
    // The entry is looked up by its action because its position relative to the new creation is
    // not fixed when both carry the same time.
    auto update = std::find_if(entries.begin(), entries.end(), [](const Json& e) { return e.at("action") == "update"; });
    ASSERT_NE(update, entries.end());
    EXPECT_EQ(update->at("memoryId"), old.id);
    // The link is recorded in both directions: the new memory names the old one in supersedes, and
    // the ledger entry of the old one names its successor.
    EXPECT_EQ(update->at("details").at("supersededBy"), fresh.id);
}

TEST_F(MemoryFixture, LayerMovesLogPromoteOrDemoteAndTheSameLayerWritesNothing)
{
    MemoryRecord made = add("Standup notes go to the wiki");
    int notified = 0;
    auto unsubscribe = store().subscribe([&] { ++notified; });
    // Moving the clock before each change gives the ledger entries distinct times, so their
    // newest-first order is certain.
    now += 1;
    store().setLayer(made.id, LAYER_LONG_TERM);
    now += 1;
    store().setLayer(made.id, LAYER_WORKING);
    now += 1;
    // The memory is already in this layer, so the call must add no entry and wake no subscriber.
    // The unknown id on the next line is ignored in the same way, without an error.
    store().setLayer(made.id, LAYER_WORKING);
    store().setLayer("mem-missing", LAYER_LONG_TERM);
    auto entries = ledger();
    ASSERT_EQ(actions(entries), (std::vector<std::string>{"demote", "promote", "create"}));
    // Index 1 is the promotion. Its details show that the fixture's add placed the memory in the
    // working layer.
    EXPECT_EQ(entries[1].at("details"), (Json{{"from", "working"}, {"to", "long_term"}}));
    // Four calls were made, but only the two real moves notify.
    EXPECT_EQ(notified, 2);
    // Unsubscribing comes before the removal, so the count must stay at 2 even though the store
    // changes once more.
    unsubscribe();
    now += 1;
    run(store().remove(made.id));
    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(store().records().empty());
    EXPECT_EQ(ledger()[0].at("action"), "delete");
    EXPECT_EQ(ledger()[0].at("actor"), "user");
}

TEST_F(MemoryFixture, ADamagedStoredRecordIsSkippedAndOldRecordsAreEnrichedOnFirstLoad)
{
    // The number in place of text makes this record unreadable as a memory. Both records go
    // straight to storage, past the store, so the first load meets them as rows that were already
    // there.
    ASSERT_TRUE(storageService().saveMemory(Json{{"id", "broken"}, {"content", 42}}).has_value());
    ASSERT_TRUE(storageService().saveMemory(Json{{"id", "old"}, {"content", "We deploy with docker"}, {"keep", "me"}}).has_value());
    run(store().ensureLoaded());
    auto all = store().records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, "old");
    EXPECT_EQ(all[0].domain, "tech/infra");
    EXPECT_TRUE(all[0].embedding.has_value());
    EXPECT_EQ(toJson(all[0]).at("keep"), "me") << "unknown fields survive the back-fill";
}

TEST_F(MemoryFixture, TheFirstLoadLetsTheCoreAnswerMeanwhileAndKeepsWhatIsWrittenMeanwhile)
{
    // Builds a record without domain or embedding and stores it that way, which leaves the first
    // load something to back-fill.
    auto raw = [&](const std::string& id, const std::string& content) {
        MemoryRecord record;
        record.id = id;
        record.content = content;
        record.timestamp = record.lastAccessed = now;
        put(record);
        return record;
    };
    const MemoryRecord kept = raw("a", "Deploys go out on Friday with docker compose");
    raw("b", "Prefer short answers in code reviews");
    raw("c", "Release notes go to the team wiki");
    // The load is queued first, the second caller next and the posted block last. They share one
    // executor, so the posted block gets its turn before the back-fill is written only if the load
    // gives up the thread on the way.
    auto loading = spawn(store().ensureLoaded());
    // A second caller during the load; the closure outlives the coroutine that reads it.
    auto secondCaller = [this]() -> boost::asio::awaitable<bool> {
        co_await store().ensureLoaded();
        co_return store().get("a")->embedding.has_value();
    };
    auto waiting = spawn(secondCaller());
    std::optional<bool> enrichedMeanwhile;
    boost::asio::post(service().executor(), [&] {
        // Reads storage, not the store, to see whether the first record has already been written
        // back. If the load had run through without a pause, the embedding would be there.
        enrichedMeanwhile = storageService().getMemories().value()[0].contains("embedding");
        MemoryRecord touched = *store().get("b");
        // The count of 5 marks this write. If the back-fill stored the copy it had read earlier,
        // the count would fall back to its old value.
        touched.accessCount = 5;
        store().save(touched);
        // The deletion bypasses the store and hits the database directly. The load may still hold
        // its copy of "c", so it has to check that the row exists before writing it back.
        ASSERT_TRUE(storageService().deleteMemory(Json("c")).has_value());
    });
    runAll();
    loading.get();
    ASSERT_TRUE(enrichedMeanwhile.has_value());
    EXPECT_FALSE(*enrichedMeanwhile) << "the back-fill ran in one stretch on the core thread";

    storage::Records stored = storageService().getMemories().value();
    ASSERT_EQ(stored.size(), 2u) << "the memory deleted meanwhile came back";
    // The comparison is on the dumped text, so the record written by the paused load must match a
    // plain enrich of the same record exactly.
    EXPECT_EQ(dumpJson(stored[0]), dumpJson(toJson(enrich(kept)))) << "stored as the one-stretch back-fill stores it";
    std::optional<MemoryRecord> touched = memoryFromJson(stored[1]);
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->accessCount, 5) << "the write made meanwhile was lost";
    EXPECT_TRUE(touched->embedding && touched->domain) << "the record written meanwhile was left unenriched";
    // The second caller reads the embedding of "a" right after its own await. True means that
    // ensureLoaded held it back until the enrichment was in place, not just until the load had
    // begun.
    EXPECT_TRUE(waiting.get()) << "a second caller during the load did not wait for it";
}

TEST_F(MemoryFixture, FeedbackChangesTrustAndIsLoggedByThePanelMethod)
{
    struct Case {
        FeedbackKind kind;
        std::optional<double> before;
        double after;
        int64_t accesses;
        bool review;
    };
    // An unset confidence counts as 0.7, so unhelpful takes off 0.05 to give 0.65 and wrong takes
    // off 0.2 to give 0.5. The first and last cases hit the bounds: 0.98 stops at 1.0, and 0.1
    // less 0.2 stops at 0.0. Helpful feedback alone adds an access, and wrong alone asks for a
    // review.
    const Case cases[] = {
        {FeedbackKind::Helpful, 0.98, 1.0, 2, false},
        {FeedbackKind::Unhelpful, std::nullopt, 0.65, 1, false},
        {FeedbackKind::Wrong, std::nullopt, 0.5, 1, true},
        {FeedbackKind::Wrong, 0.1, 0.0, 1, true},
    };
    for (const auto& c : cases) {
        MemoryRecord record;
        record.id = "m";
        record.confidence = c.before;
        MemoryRecord changed = applyFeedback(record, c.kind, now + 5);
        EXPECT_NEAR(changed.confidenceOr(), c.after, 1e-9);
        EXPECT_EQ(changed.accessCount, c.accesses);
        EXPECT_EQ(changed.hasTag("review"), c.review);
        // The time of last access moves with each kind of feedback, including the kinds that leave
        // the access count alone.
        EXPECT_EQ(changed.lastAccessed, now + 5);
    }
    core::MethodRegistry methods;
    installMemoryMethods(methods, service());
    MemoryRecord made = add("Keep answers under ten lines");
    // Without this step the creation and the feedback would share a time, and the feedback entry
    // could not be relied on to come first in the ledger.
    now += 1;
    auto answer = run(methods.call("memory.feedback", Json{{"id", made.id}, {"kind", "wrong"}}));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_NEAR(store().get(made.id)->confidenceOr(), 0.5, 1e-9);
    EXPECT_TRUE(store().get(made.id)->hasTag("review"));
    Json entry = ledger()[0];
    EXPECT_EQ(entry.at("action"), "feedback_wrong");
    EXPECT_EQ(entry.at("actor"), "user");
    EXPECT_NEAR(entry.at("details").at("previousConfidence").get<double>(), 0.7, 1e-9);
    EXPECT_NEAR(entry.at("details").at("newConfidence").get<double>(), 0.5, 1e-9);
}

TEST_F(MemoryFixture, PruningKeepsTheNewestFiveThousandEntries)
{
    // Written in one transaction; the ledger's own writes commit one by one.
    Json entries5003 = Json::array();
    // The times rise by one per entry, so the age of an entry can be read off its timestamp.
    for (int i = 0; i < 5003; ++i)
        entries5003.push_back(toJson(AuditEntry{"audit-" + std::to_string(i), "m", "read", "system", T0 + i, {}, {}, {}}));
    ASSERT_TRUE(storageService().importAll(Json{{"auditLog", entries5003}}).has_value());
    // 5003 entries less the 5000 kept gives 3 removed, those at T0 to T0 + 2. The oldest one left
    // is therefore at T0 + 3, and a second call finds nothing to remove.
    EXPECT_EQ(service().trust().pruneIfNeeded(), 3);
    auto entries = ledger();
    ASSERT_EQ(entries.size(), 5000u);
    EXPECT_EQ(entries.back().at("timestamp"), T0 + 3);
    EXPECT_EQ(service().trust().pruneIfNeeded(), 0);
}

TEST_F(MemoryFixture, TheLedgerViewGetsOnlyTheNewestEntriesItShowsChosenByTheDatabase)
{
    // "read" appears twice in the cycle of five, which is why the test later expects four distinct
    // actions.
    const char* actions[] = {"read", "create", "feedback_helpful", "read", "promote"};
    Json full = Json::array();
    for (int i = 0; i < LEDGER_KEEP; ++i) {
        // Three entries share each time, so ties fall to key order.
        AuditEntry entry{"audit-" + std::to_string(i), "m" + std::to_string(i), actions[i % 5], "system", T0 + i / 3,
                         {}, std::string(150, 'n'), Json{{"source", "zorne-run-outcome"}}};
        full.push_back(toJson(entry));
    }
    // An entry with no action is left out of every reading, as the whole ledger leaves it out.
    full.push_back(Json{{"id", "audit-damaged"}, {"timestamp", T0 + 99'999}});
    // The damaged entry has the latest time of the imported ones, so a reading that let it in
    // would show it at the top.
    ASSERT_TRUE(storageService().importAll(Json{{"auditLog", full}}).has_value());
    // This row is not JSON at all, so it is inserted with SQL. A query that picks entries inside
    // the database has to get past it without failing.
    ASSERT_TRUE(storageService()
                    .database()
                    .exec("INSERT INTO " + storage::quotedTable(storage::Store::HmemAudit) + " VALUES ('audit-x', 'not json')")
                    .has_value());
    core::MethodRegistry methods;
    installMemoryMethods(methods, service());
    const std::vector<Json> everything = ledger();
    // Two more rows than this are stored, the entry without an action and the one that is not
    // JSON. Neither is counted.
    ASSERT_EQ(everything.size(), static_cast<size_t>(LEDGER_KEEP));
    // Collects the actions in the order in which they first appear from the newest entry on. The
    // method's list has to match that order as well as its contents.
    Json present = Json::array();
    for (const Json& entry : everything)
        if (std::find(present.begin(), present.end(), entry.at("action")) == present.end())
            present.push_back(entry.at("action"));
    ASSERT_EQ(present.size(), 4u);
    // The empty string stands for a call without a filter, and "absent" for a filter that matches
    // nothing and must give an empty list, not an error.
    for (const std::string action : {"", "create", "promote", "absent"}) {
        SCOPED_TRACE(action);
        auto answer = run(methods.call("memory.ledger", action.empty() ? Json::object() : Json{{"action", action}}));
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        Json expected = Json::array();
        // The entry is taken by value because its details are erased for the comparison; the full
        // ledger must stay intact for the next filter.
        for (Json entry : everything)
            if ((action.empty() || entry.at("action") == action) && expected.size() < LEDGER_VIEW_ENTRIES) {
                entry.erase("details");
                expected.push_back(std::move(entry));
            }
        EXPECT_EQ(answer->at("entries"), expected);
        // The total and the list of actions describe the whole ledger whatever the filter, so they
        // stay the same even when no entry is returned.
        EXPECT_EQ(answer->at("total"), LEDGER_KEEP);
        EXPECT_EQ(answer->at("actions"), present);
    }
}

TEST_F(MemoryFixture, RetrievalsKeepTheLedgerAtItsCapWithTheNewestEntries)
{
    Json full = Json::array();
    for (int i = 0; i < LEDGER_KEEP; ++i)
        full.push_back(toJson(AuditEntry{"audit-" + std::to_string(i), "m", "read", "system", T0 + i, {}, {}, {}}));
    ASSERT_TRUE(storageService().importAll(Json{{"auditLog", full}}).has_value());
    // The clock is set past the times of the seeded entries, so whatever the store logs from here
    // on counts as newest.
    now = T0 + 2 * LEDGER_KEEP;
    const MemoryRecord memory = run(service().store().add(NewMemory{.content = "Deploys go out on Friday"}));
    // Each retrieval writes its accesses in one transaction; single writes prune at once.
    for (int i = 0; i < 4; ++i)
        service().store().touchAll({memory.id, memory.id});
    service().store().touch(memory.id);
    auto entries = ledger();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(LEDGER_KEEP));
    // One creation, eight accesses from the batches and one single access make ten new entries.
    // The ten oldest, T0 to T0 + 9, have to go, which leaves T0 + 10 as the oldest.
    EXPECT_EQ(entries.back().at("timestamp"), T0 + 10) << "the oldest ten gave way";
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(entries[i].at("memoryId"), memory.id);
}

} // namespace
} // namespace zornes::memory

namespace zornes::memory {
namespace {

/// Runs SQL on the file through a connection of its own, as an earlier build left it.
void rawExec(const std::filesystem::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    // A failed assertion here ends this helper but not the test that called it.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    // SQLite leaves the message null on success, and streaming a null pointer as text is
    // undefined, hence the fallback to an empty string.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    // SQLite allocated the message, so it has to be released with SQLite's own function, which
    // accepts null.
    sqlite3_free(message);
    sqlite3_close(db);
}

TEST(MemoryStoreOnAnExistingDatabase, EveryStoredRecordIsKeptAndOldMemoriesGainTheirEnrichment)
{
    // The process id keeps test processes that run at the same time out of each other's directory.
    // Removing the directory first clears what an earlier run with the same id may have left.
    const auto dir = std::filesystem::temp_directory_path() / ("memory-existing-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    { storage::StorageService created(dir); }
    const auto file = dir / storage::DATABASE_FILE_NAME;
    // The rows cover the cases apart: "m1" has neither domain nor embedding, "m2" has both, and
    // "m3" cannot be parsed. The audit and conflict rows must come through the load untouched.
    rawExec(file, R"(INSERT INTO memories VALUES ('m1', '{"id":"m1","content":"We deploy with docker on aws","layer":"long_term","timestamp":5,"lastAccessed":5,"accessCount":4,"tags":["work:ops"],"source":"manual","pinned":true}');
                     INSERT INTO memories VALUES ('m2', '{"id":"m2","content":"Prefer short answers","type":"preference","domain":"personal/preferences","embedding":{"prefer":0.7,"short":0.7}}');
                     INSERT INTO memories VALUES ('m3', 'not json');
                     INSERT INTO hmem_audit VALUES ('a1', '{"id":"a1","memoryId":"m1","action":"create","actor":"system","timestamp":5}');
                     INSERT INTO hmem_conflicts VALUES ('c1', '{"id":"c1","memoryAId":"m1","memoryBId":"m2","reason":"r","detectedAt":6,"confidence":0.5}');)");
    {
        storage::StorageService storage(dir);
        ASSERT_FALSE(storage.failure());
        boost::asio::io_context io;
        HmemTrust trust(storage, Sources::system());
        core::WorkerPool pool;
        HmemStore store(storage, trust, Sources::system(), io.get_executor(), pool);
        boost::asio::co_spawn(io, store.ensureLoaded(), boost::asio::detached);
        // Returns once the context has no work left, so the detached load is finished before the
        // checks begin.
        io.run();
        auto all = store.records();
        ASSERT_EQ(all.size(), 2u) << "the damaged row is skipped, not fatal";
        // The tag "work:ops" decides the domain here, ahead of the mention of docker in the
        // content.
        EXPECT_EQ(all[0].domain, "work/ops");
        EXPECT_EQ(all[0].namespace_, "ops");
        EXPECT_EQ(all[0].accessCount, 4);
        EXPECT_EQ(all[0].layer, "long_term");
        EXPECT_EQ(toJson(all[0]).at("pinned"), true);
        EXPECT_EQ(all[1].embedding, (SparseVector{{"prefer", 0.7}, {"short", 0.7}})) << "already enriched: unchanged";
        // Still one entry, so the back-fill of "m1" was not logged as a change.
        EXPECT_EQ(storage.getAuditEntries().value().size(), 1u);
        EXPECT_EQ(storage.getConflicts().value().size(), 1u);
    }
    // Runs after the inner block has destroyed the storage service, so the database is no longer
    // in use when its files go.
    std::filesystem::remove_all(dir);
}

TEST(MemoryStoreDenseFill, AMemoryDeletedOrRewrittenWhileItsVectorIsMadeIsLeftAlone)
{
    const auto dir = std::filesystem::temp_directory_path() / ("memory-fill-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        storage::StorageService storage(dir);
        boost::asio::io_context io;
        HmemTrust trust(storage, Sources::system());
        // The store needs the embedder when it is constructed, and the embedder needs the store.
        // The lambda captures this pointer by reference, so it sees the address assigned further
        // down, before the fill starts.
        HmemStore* self = nullptr;
        // While the model works the person deletes one memory and merges another into new content.
        planning::SignatureEmbedder embedder =
            [&self](std::vector<std::string> texts, int64_t, CancelSignal) -> boost::asio::awaitable<std::optional<planning::SignatureVectors>> {
            // Making the changes inside the embedder fixes the timing: the texts have been handed
            // over, but no vector has come back yet.
            self->removeUnlogged("deleted");
            auto rewritten = self->get("rewritten");
            rewritten->content = "Merged content";
            self->save(*rewritten);
            planning::SignatureVectors vectors;
            // A vector is returned for each text received, including those of the two memories
            // just changed, so it is left to the store to discard the outdated ones.
            for (std::size_t i = 0; i < texts.size(); ++i)
                vectors.push_back(std::vector<double>{1.0, 0.0});
            co_return vectors;
        };
        core::WorkerPool pool;
        HmemStore store(storage, trust, Sources::system(), io.get_executor(), pool, embedder);
        self = &store;
        // These copies are what a caller read before the changes. The fill is given them and must
        // compare them with the current records before it stores anything.
        std::vector<MemoryRecord> stale;
        for (const char* id : {"deleted", "rewritten", "plain"}) {
            MemoryRecord record;
            record.id = id;
            record.content = std::string("Content of ") + id;
            store.save(record);
            stale.push_back(record);
        }
        boost::asio::co_spawn(io, store.fillSemantic(stale), boost::asio::detached);
        io.run();
        EXPECT_FALSE(store.get("deleted")) << "the deleted memory came back";
        ASSERT_TRUE(store.get("rewritten"));
        EXPECT_EQ(store.get("rewritten")->content, "Merged content");
        // The new content is kept and stays without a vector, since the one that came back
        // describes "Content of rewritten".
        EXPECT_FALSE(store.get("rewritten")->semantic) << "a vector of the old content was stored";
        ASSERT_TRUE(store.get("plain"));
        EXPECT_TRUE(store.get("plain")->hasDense());
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace zornes::memory

namespace zornes::memory {
namespace {

/// Counts the lines logged under a text while it lives.
class LogCount {
public:
    // While the object lives, its sink replaces the previous one, so lines are counted and not
    // passed on. The sink holds this object's address, so the object must stay where it was built
    // until the destructor puts the old sink back.
    explicit LogCount(std::string text)
        : m_text(std::move(text)), m_previous(log::setSink([this](const log::LogLine& line) {
              if (line.message.find(m_text) != std::string::npos)
                  ++m_count;
          }))
    {
    }
    ~LogCount() { log::setSink(std::move(m_previous)); }
    int count() const { return m_count; }

private:
    std::string m_text;
    int m_count = 0;
    // Declared last on purpose of order: members are initialised in declaration order, and this
    // initialiser installs the sink, which reads the text and raises the count. Both must exist by
    // then.
    log::Sink m_previous;
};

TEST(MemoryStoreLoad, AFailedBackFillIsLoggedAndTriedAgainAndTheDenseFillStillRuns)
{
    const auto dir = std::filesystem::temp_directory_path() / ("memory-retry-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        storage::StorageService storage(dir);
        for (const char* id : {"m1", "m2"})
            ASSERT_TRUE(storage.saveMemory(Json{{"id", id}, {"content", std::string("We deploy ") + id + " with docker"}})
                            .has_value());
        const auto file = storage.databasePath();
        // The trigger makes inserts into the table fail while reads still work. It is created
        // after the two memories are saved, so the load can read them but cannot write them back.
        const std::string refuse = "CREATE TRIGGER refuse BEFORE INSERT ON memories BEGIN SELECT RAISE(ABORT, 'refused'); END;";
        rawExec(file, refuse);
        int embedded = 0;
        planning::SignatureEmbedder embedder =
            [&embedded](std::vector<std::string> texts, int64_t, CancelSignal) -> boost::asio::awaitable<std::optional<planning::SignatureVectors>> {
            // Counts texts, not calls, so the expected 2 holds however the store divides them into
            // batches.
            embedded += static_cast<int>(texts.size());
            co_return planning::SignatureVectors(texts.size(), std::vector<double>{1.0, 0.0});
        };
        boost::asio::io_context io;
        HmemTrust trust(storage, Sources::system());
        core::WorkerPool pool;
        HmemStore store(storage, trust, Sources::system(), io.get_executor(), pool, embedder);
        auto load = [&] {
            boost::asio::co_spawn(io, store.ensureLoaded(), boost::asio::detached);
            // A context that has run out of work stays stopped, and a further run would return at
            // once. The restart lets the same store be loaded repeatedly.
            io.restart();
            io.run();
        };
        {
            // The count is limited to this block, so it covers the first load alone and the
            // previous sink is back before the second.
            LogCount skipped("backfill skipped");
            load();
            EXPECT_EQ(skipped.count(), 1);
        }
        EXPECT_EQ(embedded, 2) << "a failed back-fill left the dense fill out";
        // Confirms that the refusal took effect: the stored record is still as it was saved, so
        // the second load has real work to do.
        EXPECT_FALSE(storage.getMemories().value()[0].contains("domain"));

        rawExec(file, "DROP TRIGGER refuse;");
        // Same store, second call: a load whose back-fill failed must not be remembered as done.
        load();
        for (const auto& record : storage.getMemories().value()) {
            EXPECT_TRUE(record.contains("domain")) << "the back-fill was not tried again";
            EXPECT_TRUE(record.contains("semantic")) << "the dense fill was not tried again";
        }
    }
    {
        // The attempts are bounded: with the writes refused for good, the load is given up after the last.
        storage::StorageService storage(dir);
        // "m3" goes in before the trigger exists and has no enrichment, so the back-fill has a
        // record to write and is refused on every attempt.
        rawExec(storage.databasePath(), "INSERT INTO memories VALUES ('m3', '{\"id\":\"m3\",\"content\":\"Plain\"}');"
                                        "CREATE TRIGGER refuse BEFORE INSERT ON memories BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        boost::asio::io_context io;
        HmemTrust trust(storage, Sources::system());
        core::WorkerPool pool;
        // No embedder is passed this time, which leaves the back-fill as the thing under test.
        HmemStore store(storage, trust, Sources::system(), io.get_executor(), pool);
        LogCount skipped("backfill skipped");
        // Two calls more than the limit. They must return without another attempt, so the count of
        // logged lines stops at LOAD_ATTEMPTS.
        for (int call = 0; call < LOAD_ATTEMPTS + 2; ++call) {
            boost::asio::co_spawn(io, store.ensureLoaded(), boost::asio::detached);
            io.restart();
            io.run();
        }
        EXPECT_EQ(skipped.count(), LOAD_ATTEMPTS);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace zornes::memory
