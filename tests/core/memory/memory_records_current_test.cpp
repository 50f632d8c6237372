// The store keeps its records in memory: every way a memory is written,
// through the store or past it, is seen by the next retrieval, and the list
// in memory always equals a fresh read of the database.
#include "memory_fixture.hpp"

#include "core/memory/memory_enrichment.hpp"

#include <algorithm>
#include <functional>

namespace zornes::memory {
namespace {

using testing::MemoryFixture;

// Serves as the query and as the text of the memories that must match it, so a missing pick is due
// to the write and not to a weak match.
const std::string QUERY = "Deploys go out on Friday with docker";

// The fixed time gives all records the same age, so recency does not favour one over another.
MemoryRecord stored(std::string id, std::string content, std::string layer)
{
    MemoryRecord record;
    record.id = std::move(id);
    record.content = std::move(content);
    record.layer = std::move(layer);
    record.timestamp = record.lastAccessed = testing::T0;
    return enrich(record);
}

// Keeps the ranking order, best pick first as the retrieval returned it.
std::vector<std::string> pickIds(const RetrievalResult& result)
{
    std::vector<std::string> ids;
    for (const auto& pick : result.ranked)
        ids.push_back(pick.memory.id);
    return ids;
}

bool picked(const RetrievalResult& result, const std::string& id)
{
    auto ids = pickIds(result);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Points into the result, so it is valid only as long as that result lives. Null means the memory
// was not picked.
const RankedMemory* pickOf(const RetrievalResult& result, const std::string& id)
{
    for (const auto& pick : result.ranked)
        if (pick.memory.id == id)
            return &pick;
    return nullptr;
}

// Protected members can be reached only through the accessing test's own class, but the lambdas of
// the table hold a reference to this base. Hence the members are made public here.
class MemoryRecordsCurrent : public MemoryFixture {
public:
    // The write paths of the table below reach the fixture through these.
    using MemoryFixture::now;
    using MemoryFixture::run;
    using MemoryFixture::service;
    using MemoryFixture::storageService;
    using MemoryFixture::store;

protected:
    RetrievalResult retrieve() { return run(service().composeAndRetrieve(QUERY)); }

    // Reads past the store and passes the rows through decodeMemories() and toJson(). Both sides
    // are then dumped by the same code, and a difference in the strings is one in the records or
    // their order.
    std::string freshRead()
    {
        auto read = storageService().getMemories();
        EXPECT_TRUE(read.has_value());
        Json list = Json::array();
        // A failed read is reported just above; the empty list lets the function finish instead of
        // reading a value that is not there.
        for (const auto& record : decodeMemories(read.has_value() ? *read : storage::Records{}, "[test]"))
            list.push_back(toJson(record));
        return list.dump();
    }

    // The same form as freshRead(), but from the list the store holds.
    std::string inMemory()
    {
        Json list = Json::array();
        for (const auto& record : store().records())
            list.push_back(toJson(record));
        return list.dump();
    }
};

// Runs each write against a list that is already loaded and checks it twice: through what the next
// retrieval picks, and by comparing the whole list with the database.
TEST_F(MemoryRecordsCurrent, EveryWritePathIsSeenByTheNextRetrieval)
{
    struct Case {
        // Names the case in the trace of a failure.
        std::string path;
        std::function<void(MemoryRecordsCurrent&)> write;
        std::function<void(const RetrievalResult&)> expect;
    };
    const Case cases[] = {
        {"add",
         [](auto& t) {
             NewMemory input;
             input.id = "added";
             input.content = "Deploys go out on Friday with docker compose";
             t.run(t.store().add(input));
         },
         [](const auto& r) { EXPECT_TRUE(picked(r, "added")); }},
        {"feedback",
         [](auto& t) {
             // Three judgements build on each other and are saved once, so the drop in rank comes
             // from a single write.
             MemoryRecord wrong = applyFeedback(*t.store().get("a"), FeedbackKind::Wrong, t.now);
             wrong = applyFeedback(wrong, FeedbackKind::Wrong, t.now);
             wrong = applyFeedback(wrong, FeedbackKind::Wrong, t.now);
             t.store().save(wrong);
         },
         [](const auto& r) { EXPECT_FALSE(picked(r, "a")) << "a memory judged wrong falls below the threshold"; }},
        {"delete", [](auto& t) { t.run(t.store().remove("a")); }, [](const auto& r) { EXPECT_FALSE(picked(r, "a")); }},
        {"grooming erase", [](auto& t) { t.store().removeUnlogged("b"); }, [](const auto& r) { EXPECT_FALSE(picked(r, "b")); }},
        {"layer move", [](auto& t) { t.store().setLayer("b", LAYER_LONG_TERM); },
         [](const auto& r) {
             // Guards the dereference that follows. A fatal failure leaves only this lambda, not
             // the test.
             ASSERT_TRUE(pickOf(r, "b"));
             EXPECT_EQ(pickOf(r, "b")->memory.layer, LAYER_LONG_TERM);
         }},
        {"sleep merge",
         [](auto& t) { EXPECT_EQ(t.run(t.service().sleep().run()).synthesized, 1); },
         [](const auto& r) {
             // The two memories have the same text, so the sleep merges them, and the new one has
             // to be picked in their place.
             EXPECT_FALSE(picked(r, "a"));
             EXPECT_FALSE(picked(r, "b"));
             EXPECT_TRUE(std::any_of(r.ranked.begin(), r.ranked.end(),
                                     [](const auto& p) { return p.memory.id.starts_with("mem-syn-"); }));
         }},
        {"import",
         [](auto& t) {
             // Goes to the storage service directly, so the store is not the one making the change
             // and still has to notice it.
             Json bundle{{"memories", Json::array({toJson(stored("imported", QUERY + " on staging", LAYER_WORKING))})}};
             ASSERT_TRUE(t.storageService().importAll(bundle).has_value());
         },
         [](const auto& r) { EXPECT_TRUE(picked(r, "imported")); }},
        {"storage method",
         [](auto& t) {
             // The same id with another text, so the row is replaced and the old text must no
             // longer be found.
             MemoryRecord changed = stored("a", "Lunch is at noon in the canteen", LAYER_WORKING);
             ASSERT_TRUE(t.storageService().saveMemory(toJson(changed)).has_value());
         },
         [](const auto& r) { EXPECT_FALSE(picked(r, "a")) << "the edited text no longer matches"; }},
        {"clear", [](auto& t) { ASSERT_TRUE(t.storageService().clearMemories().has_value()); },
         [](const auto& r) { EXPECT_TRUE(r.ranked.empty()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case starts from the same three memories, whatever the previous one left behind.
        ASSERT_TRUE(storageService().clearMemories().has_value());
        put(stored("a", QUERY, LAYER_WORKING));
        put(stored("b", QUERY, LAYER_SHORT_TERM));
        put(stored("c", "The dashboard uses react and tailwind", LAYER_WORKING));
        // Loads the records before the write. Without this the retrieval afterwards might be the
        // first read and could not show a stale list.
        const RetrievalResult before = retrieve();
        // Both must be picked at first, or the cases that expect them to vanish would prove
        // nothing.
        ASSERT_TRUE(picked(before, "a"));
        ASSERT_TRUE(picked(before, "b"));
        c.write(*this);
        c.expect(retrieve());
        EXPECT_EQ(inMemory(), freshRead());
    }
}

// Mixes the store's own writes, with ids that arrive out of order, to check that the list is kept
// in the order of a fresh read and not just with the same members.
TEST_F(MemoryRecordsCurrent, TheRecordsInMemoryEqualAFreshReadAfterTheStoresOwnWrites)
{
    put(stored("m-2", "Prefer tabs over spaces", LAYER_WORKING));
    EXPECT_EQ(inMemory(), freshRead());
    NewMemory first;
    // Sorts before the memory already present, so adding it at the end of the list would give a
    // different order.
    first.id = "m-1";
    first.content = "Actually prefer spaces over tabs";
    run(store().add(first));
    NewMemory last;
    last.id = "m-3";
    last.content = "Release notes go to the team channel";
    run(store().add(last));
    store().touch("m-2");
    store().setLayer("m-3", LAYER_LONG_TERM);
    run(store().remove("m-1"));
    // Removing an unknown id has to leave both the list and the database as they are.
    run(store().remove("missing"));
    EXPECT_EQ(inMemory(), freshRead());
    auto all = store().records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, "m-2");
    // The single touch above raised the count to 2 in the list as well.
    EXPECT_EQ(all[0].accessCount, 2);
    EXPECT_EQ(all[1].layer, LAYER_LONG_TERM);
}

} // namespace
} // namespace zornes::memory
