// Sleep, dream and conflicts over a real database.
#include "memory_fixture.hpp"

#include "core/memory/memory_conflicts.hpp"
#include "core/memory/memory_dream.hpp"
#include "core/memory/memory_enrichment.hpp"
#include "core/memory/memory_sleep.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>

namespace zornes::memory {
namespace {

using testing::DAY;
using testing::MemoryFixture;
using testing::T0;

// Creation and last access get the same instant, so one argument sets the age of a record.
// enrich() runs last because it derives fields such as the embedding from the content. A test that
// replaces the content afterwards therefore keeps what was derived from the old text, unless it
// sets those fields as well.
MemoryRecord stored(std::string id, std::string content, std::string layer, int64_t lastAccessed, int64_t accesses = 1)
{
    MemoryRecord record;
    record.id = std::move(id);
    record.content = std::move(content);
    record.layer = std::move(layer);
    record.timestamp = record.lastAccessed = lastAccessed;
    record.accessCount = accesses;
    return enrich(record);
}

// Keeps the input order, so a comparison with a literal list checks the order of a plan as well as
// its members.
std::vector<std::string> idsOf(const std::vector<MemoryRecord>& memories)
{
    std::vector<std::string> ids;
    for (const auto& memory : memories)
        ids.push_back(memory.id);
    return ids;
}

// Reduces entities to their names, so two extractions can be compared without their other fields.
std::vector<std::string> entityNames(const std::vector<MemoryEntity>& entities)
{
    std::vector<std::string> names;
    for (const auto& entity : entities)
        names.push_back(entity.name);
    return names;
}

// The preview takes the records and the clock as arguments and needs no store, so ages can sit
// exactly on a threshold. The memories are close variants of each other, and the one respect in
// which two of them differ decides their different fates.
TEST(MemorySleep, ThePreviewConsolidatesIdleShortTermAndArchivesOnlyStaleUnreferencedMemories)
{
    const int64_t now = T0 + 100 * DAY;
    // Same layer, age and access count as "stale"; the link from "pointer" is what keeps it out of
    // the archive.
    MemoryRecord referenced = stored("referenced", "beta notes", LAYER_WORKING, now - 40 * DAY, 2);
    MemoryRecord derived = stored("derived", "gamma notes", LAYER_WORKING, now - 40 * DAY, 2);
    derived.derivedFrom = {"x"};
    // The copy takes over derivedFrom {"x"}, the source that puts both in one group. Its content
    // is replaced without a new enrich(), so the derived fields are still those of "gamma notes".
    MemoryRecord supersededDerived = derived;
    supersededDerived.id = "superseded-derived";
    supersededDerived.content = "delta notes";
    supersededDerived.addTag(SUPERSEDED_TAG);
    // Long-term and accessed right now, so it is no candidate itself and serves as the origin of a
    // reference.
    MemoryRecord pointer = stored("pointer", "epsilon", LAYER_LONG_TERM, now);
    pointer.relatedTo = {"referenced"};
    // The boundaries in numbers: 7 days idle is enough to consolidate a short-term memory, 6.9
    // days is not. A working memory idle for 40 days is archived with 2 accesses but not with 3. A
    // long-term memory stays even after 400 days with a single access.
    const std::vector<MemoryRecord> memories{
        stored("seven-days", "alpha one", LAYER_SHORT_TERM, now - 7 * DAY),
        stored("almost", "alpha two", LAYER_SHORT_TERM, now - static_cast<int64_t>(6.9 * DAY)),
        stored("busy", "zeta notes", LAYER_WORKING, now - 40 * DAY, 3),
        stored("stale", "eta notes", LAYER_WORKING, now - 40 * DAY, 2),
        stored("old-long", "theta notes", LAYER_LONG_TERM, now - 400 * DAY, 1),
        referenced, derived, supersededDerived, pointer,
    };
    SleepPlan plan = sleepPreview(memories, now);
    EXPECT_EQ(idsOf(plan.toConsolidate), std::vector<std::string>{"seven-days"});
    // The superseded memory derived from the same source is merged with its sibling, so it is not archived too.
    EXPECT_EQ(idsOf(plan.toArchive), std::vector<std::string>{"stale"});
    // Fatal on purpose: group 0 is indexed next and must exist.
    ASSERT_EQ(plan.toSynthesize.size(), 1u);
    EXPECT_EQ(idsOf(plan.toSynthesize[0]), (std::vector<std::string>{"derived", "superseded-derived"}));
    // All nine records count as scanned, including those for which nothing is planned.
    EXPECT_EQ(plan.totalScanned, memories.size());
}

// Follows one merge from plan to undo: two equal texts become a new memory, the sources leave the
// store, and the backup brings them back.
TEST_F(MemoryFixture, SleepMergesTwoDuplicatesIntoOneAndTheBackupRestoresThem)
{
    put(stored("a", "Deploys go out on Friday with docker", LAYER_WORKING, now));
    put(stored("b", "Deploys go out on Friday with docker", LAYER_SHORT_TERM, now));
    put(stored("c", "Lunch is at noon", LAYER_WORKING, now));
    HmemSleep sleep(store(), kv(), service().groomer());
    // The backup is written by a run, so a fresh sleep over empty settings has none.
    EXPECT_FALSE(sleep.hasBackup());
    SleepResult result = run(sleep.run());
    // Counts the memories made, not the ones merged: two sources give 1.
    EXPECT_EQ(result.synthesized, 1);
    EXPECT_TRUE(result.backupId.starts_with("sleep-"));
    auto all = store().records();
    // Three memories, minus two sources, plus one synthesis.
    ASSERT_EQ(all.size(), 2u);
    // The id of a synthesis is generated, so it can be found by its prefix alone.
    const auto made = std::find_if(all.begin(), all.end(), [](const auto& m) { return m.id.starts_with("mem-syn-"); });
    ASSERT_NE(made, all.end());
    // The first member's text opens the synthesis and the next one follows as a bullet. Equal
    // texts are repeated, not collapsed.
    EXPECT_EQ(made->content, "Deploys go out on Friday with docker\n• Deploys go out on Friday with docker");
    EXPECT_EQ(made->derivedFrom, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(made->source, "sleep_synthesis");
    EXPECT_TRUE(made->hasTag("source:sleep_synthesis"));
    // Entry 0 is the newest. The put() calls of the fixture leave no entries in the ledger.
    EXPECT_EQ(ledger()[0].at("action"), "sleep_synthesize");
    EXPECT_TRUE(sleep.hasBackup());
    // The backup holds the whole store as it was before the run, so the untouched "c" is counted
    // too: 3, not 2.
    EXPECT_EQ(run(sleep.restore()), 3);
    EXPECT_EQ(store().records().size(), 4u) << "the synthesis made since the backup stays";
}

// A run that changes nothing must not replace the backup. Otherwise the second sleep would save
// only the synthesis and "c", and the two merged sources would be lost for good.
TEST_F(MemoryFixture, ASleepWithNothingToDoKeepsTheBackupOfTheSleepThatChangedSomething)
{
    put(stored("a", "Deploys go out on Friday with docker", LAYER_WORKING, now));
    put(stored("b", "Deploys go out on Friday with docker", LAYER_SHORT_TERM, now));
    put(stored("c", "Lunch is at noon", LAYER_WORKING, now));
    HmemSleep sleep(store(), kv(), service().groomer());
    const SleepResult merging = run(sleep.run());
    ASSERT_EQ(merging.synthesized, 1);
    // The sleep after the next run finds nothing to groom.
    const SleepResult idle = run(sleep.run());
    // The counts are added up because a sum of 0 rules out each kind of change at once.
    EXPECT_EQ(idle.promoted + idle.archived + idle.synthesized, 0);
    // An idle run reports the id of the backup that is still in force, not a new one.
    EXPECT_EQ(idle.backupId, merging.backupId);
    // A backup taken by the idle run would hold two memories, so 3 also shows which one was
    // restored.
    EXPECT_EQ(run(sleep.restore()), 3);
    EXPECT_TRUE(store().get("a") && store().get("b")) << "the merged memories can still be restored";
}

// Sets up memories that qualify for more than one action and checks that the plan picks one:
// merging wins over promotion, and promotion wins over archiving. The run must then follow the
// same choice.
TEST_F(MemoryFixture, EachMemoryHasOneFateInASleepAndTheSynthesisIsEnrichedFromItsOwnContent)
{
    const int64_t old = now - 40 * DAY;
    // Idle short-term memories old enough to be archived too; two of them are near-duplicates.
    put(stored("kept", "Lunch is at noon", LAYER_SHORT_TERM, old));
    MemoryRecord first = stored("first", "Deploys go out on Friday with docker", LAYER_SHORT_TERM, old);
    MemoryRecord second = stored("second", "Deploys go out on Friday with docker and Kubernetes", LAYER_SHORT_TERM, old);
    put(first);
    put(second);
    // Uses the store's own records and the fixture's clock, so the preview sees the same input as
    // the run below.
    SleepPlan plan = sleepPreview(store().records(), now);
    EXPECT_EQ(idsOf(plan.toConsolidate), std::vector<std::string>{"kept"});
    EXPECT_TRUE(plan.toArchive.empty());
    ASSERT_EQ(plan.toSynthesize.size(), 1u);
    EXPECT_EQ(idsOf(plan.toSynthesize[0]), (std::vector<std::string>{"first", "second"}));

    HmemSleep sleep(store(), kv(), service().groomer());
    SleepResult result = run(sleep.run());
    // One promotion plus one synthesis. If a memory were handled twice, the sum would be higher.
    EXPECT_EQ(result.promoted + result.archived + result.synthesized, 2);
    auto kept = store().get("kept");
    ASSERT_TRUE(kept) << "a promoted memory was archived in the same sleep";
    EXPECT_EQ(kept->layer, LAYER_LONG_TERM);
    auto all = store().records();
    const auto made = std::find_if(all.begin(), all.end(), [](const auto& m) { return m.id.starts_with("mem-syn-"); });
    ASSERT_NE(made, all.end());
    // The expected vector comes from a record with nothing but the merged content, so no other
    // field may influence it. The second source mentions Kubernetes and the first does not, which
    // is why an inherited vector would differ.
    EXPECT_EQ(made->embedding, enrich(MemoryRecord{.content = made->content}).embedding)
        << "the synthesis kept its first member's vector";
}

/// Settings whose writes fail, as a full disk would.
class FullKeyValueStore : public KeyValueStore {
public:
    // Reads find nothing, so no earlier backup can stand in for the one that fails to be written.
    std::optional<std::string> get(const std::string&) override { return std::nullopt; }

protected:
    // Failure is reported by the return value, not by an exception. The sleep has to check it and
    // raise the CoreError itself.
    bool write(const std::string&, const std::string&) override { return false; }
    bool erase(const std::string&) override { return false; }
};

// The backup comes before the first change. A sleep that cannot save it must stop while the store
// is still as it was, because nothing could undo the changes later.
TEST_F(MemoryFixture, ASleepWhoseBackupCannotBeWrittenChangesNothing)
{
    // Ten days idle makes it due for promotion, so the run has something to change and therefore
    // needs a backup.
    put(stored("old", "alpha one", LAYER_SHORT_TERM, now - 10 * DAY));
    FullKeyValueStore full;
    HmemSleep sleep(store(), full, service().groomer());
    try {
        run(sleep.run());
        // Reached only when run() returns normally. An exception of another type passes the
        // handler and fails the test as well.
        FAIL() << "the sleep ran without a backup";
    } catch (const CoreError& e) {
        EXPECT_EQ(std::string(e.what()), SLEEP_BACKUP_FAILED_TEXT);
    }
    EXPECT_EQ(store().get("old")->layer, LAYER_SHORT_TERM);
    // A ledger entry would claim a change that did not happen.
    EXPECT_TRUE(ledger().empty());
}

// Two independent grounds for a conflict are scored here: opposing words in otherwise similar
// texts, and different numbers in claims that are close in meaning.
TEST(MemoryConflicts, OpposingTermsAndDifferentNumbersScoreAsContradictions)
{
    MemoryRecord always = stored("a", "Always use React for the Dashboard", LAYER_WORKING, T0);
    MemoryRecord never = stored("b", "Never use React for the Dashboard", LAYER_WORKING, T0);
    auto scored = scoreConflict(always, never);
    ASSERT_TRUE(scored);
    EXPECT_NEAR(scored->confidence, 0.7, 1e-9);
    // The reason quotes the patterns that matched, so the expected text contains the regex
    // boundaries and not the plain words.
    EXPECT_EQ(scored->reason, "Opposing terms: \\balways\\b ↔ \\bnever\\b");
    // A link between the two lowers the score by 0.15, from 0.7 to 0.55, but does not clear the
    // conflict.
    never.relatedTo = {"a"};
    EXPECT_NEAR(scoreConflict(always, never)->confidence, 0.55, 1e-9);
    // Being superseded does clear it: no score is returned at all, whatever the texts say.
    never.addTag(SUPERSEDED_TAG);
    EXPECT_FALSE(scoreConflict(always, never));

    // Placeholder texts are enriched, then every input that matters is set by hand, so the score
    // rests on known values and not on what enrich() makes of the sentences.
    MemoryRecord three = stored("c", "x", LAYER_WORKING, T0);
    MemoryRecord five = stored("d", "y", LAYER_WORKING, T0);
    three.content = "the retry limit is 3";
    five.content = "retry limit of 5";
    three.semantic = DenseVector{1, 0};
    // Both vectors have length 1 (0.64 + 0.36 = 1), so their cosine is the dot product: 1 × 0.8 +
    // 0 × 0.6 = 0.8.
    five.semantic = DenseVector{0.8, 0.6};
    three.domain = "a";
    five.domain = "b";
    // Present but empty lists, which differ from an absent optional: extraction ran and found
    // nothing, so no shared entity can add to the score.
    three.entities = five.entities = std::vector<MemoryEntity>{};
    auto numeric = scoreConflict(three, five);
    ASSERT_TRUE(numeric);
    EXPECT_NEAR(numeric->confidence, 0.74, 1e-9);
    EXPECT_EQ(numeric->reason, "Different numeric values (3 vs 5) on near-duplicate claims");
}

// "Don't use" contains the word "use", so a plain word match would set two agreeing prohibitions
// against each other. A use counts only where it is not negated.
TEST(MemoryConflicts, ANegatedUseIsNotAUse)
{
    struct Case {
        const char* a;
        const char* b;
        bool conflict;
    };
    // The first four pairs forbid the same thing in different wordings and must agree. The last
    // one forbids Redux but also has a positive "use Zustand", and that second use is enough for a
    // conflict.
    const Case cases[] = {
        {"Don't use Redux for the Dashboard", "Don't use Redux in tests", false},
        {"Do not use Redux for the Dashboard", "Don't use Redux in tests", false},
        {"Never use Redux for the Dashboard", "Dont use Redux in tests", false},
        {"Avoid using Redux for the Dashboard", "Don't use Redux in tests", false},
        {"Use Redux for the Dashboard", "Don't use Redux for the Dashboard", true},
        {"Don't use Redux here, use Zustand", "Don't use Redux in tests", true},
    };
    for (const auto& c : cases) {
        auto scored = scoreConflict(stored("a", c.a, LAYER_WORKING, T0), stored("b", c.b, LAYER_WORKING, T0));
        EXPECT_EQ(scored.has_value(), c.conflict) << c.a << " / " << c.b;
        // The reason exists only with a score. Its pattern takes a straight apostrophe, either
        // curly one or none.
        if (scored)
            EXPECT_EQ(scored->reason, "Opposing terms: \\buse\\b ↔ \\bdon['’‘]?t\\s+use\\b") << c.a;
    }
}

// Compares the capped scan with the full candidate list: the scan has to rank before it cuts,
// since keeping the first candidates it meets would keep weak ones.
TEST_F(MemoryFixture, AScanOverManyMemoriesRecordsOnlyTheStrongestConflicts)
{
    // The first pair of the list is a weaker one (different domains) than most later pairs.
    for (int i = 0; i < 300; ++i) {
        // Parity picks the word and every third text gets the suffix, so there are four distinct
        // texts, and opposing pairs come both with equal and with unequal endings.
        std::string content = std::string(i % 2 == 0 ? "Never" : "Always") + " deploy on Friday";
        if (i % 3 == 0)
            content += " with docker";
        put(stored("m" + std::to_string(i), content, LAYER_WORKING, now));
    }
    // The reference list: all candidate scores, without the limit of a scan.
    std::vector<double> every;
    for (const auto& candidate : findConflicts(store().records(), {}))
        every.push_back(candidate.score.confidence);
    // Without more candidates than the limit, the cut would never be exercised.
    ASSERT_GT(every.size(), CONFLICTS_PER_SCAN);
    std::sort(every.begin(), every.end(), std::greater<>());
    // If all scores were equal, any selection would pass, so the weakest must be below the
    // strongest.
    ASSERT_LT(every.back(), every.front());

    HmemConflicts conflicts(store(), storageService(), service().groomer());
    auto found = run(conflicts.scan(store().records()));
    ASSERT_EQ(found.size(), CONFLICTS_PER_SCAN);
    // Compared position by position, so the results must also come strongest first.
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_DOUBLE_EQ(found[i].confidence, every[i]) << i;
    EXPECT_EQ(conflicts.list().size(), CONFLICTS_PER_SCAN);
    std::size_t logged = 0;
    // The comparison yields 0 or 1, so the sum is the number of matching entries.
    for (const auto& entry : ledger())
        logged += entry.at("action") == "conflict_detected";
    EXPECT_EQ(logged, CONFLICTS_PER_SCAN);
}

// Follows a conflict through its life: found once, not reported again while open, then closed by a
// merge that stays in the list as history. The second half shows a resolution that is refused.
TEST_F(MemoryFixture, AScanRecordsAContradictionOnceAndMergingResolvesIt)
{
    put(stored("a", "Always use React for the Dashboard", LAYER_WORKING, now));
    // The extra "on Kubernetes" gives this side something of its own, so the checks after the
    // merge can tell whether its part was taken over.
    put(stored("b", "Never use React for the Dashboard on Kubernetes", LAYER_WORKING, now));
    put(stored("c", "Lunch is at noon", LAYER_WORKING, now));
    HmemConflicts conflicts(store(), storageService(), service().groomer());
    auto found = run(conflicts.scan(store().records()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].memoryAId, "a");
    EXPECT_EQ(found[0].memoryBId, "b");
    EXPECT_TRUE(run(conflicts.scan(store().records())).empty()) << "an open conflict is not found twice";
    EXPECT_EQ(ledger()[0].at("action"), "conflict_detected");
    // Gives the resolution a later time than the detection, so it is the newest entry, at index 0.
    now += 1;
    // Passes a copy, which stays unchanged while resolve() rewrites one memory and deletes the
    // other.
    ASSERT_TRUE(conflicts.resolve(found[0].id, "merge", std::vector<MemoryRecord>(store().records())));
    // A merge reuses the id of the first memory, so "a" now holds both texts and also names itself
    // as a source.
    auto merged = store().get("a");
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->content, "Always use React for the Dashboard\nNever use React for the Dashboard on Kubernetes");
    EXPECT_EQ(merged->derivedFrom, (std::vector<std::string>{"a", "b"}));
    // The merged memory is found by what both said.
    EXPECT_EQ(merged->embedding, enrich(MemoryRecord{.content = merged->content}).embedding);
    ASSERT_TRUE(merged->entities);
    EXPECT_EQ(entityNames(*merged->entities), entityNames(extractEntities(merged->content)));
    EXPECT_FALSE(store().get("b"));
    EXPECT_EQ(conflicts.list()[0].resolution, "merge");
    EXPECT_EQ(ledger()[0].at("action"), "conflict_resolved");
    // A conflict whose memory is gone cannot be resolved and stays listed.
    put(stored("d", "Always deploy on Monday", LAYER_WORKING, now));
    put(stored("e", "Never deploy on Monday", LAYER_WORKING, now));
    auto again = run(conflicts.scan(store().records()));
    ASSERT_FALSE(again.empty());
    // Removes the memory after its conflict was recorded. The records passed to resolve() are read
    // afterwards and no longer contain it.
    store().removeUnlogged(again[0].memoryBId);
    // Refused although "keep_a" would keep the memory that still exists: both sides have to be
    // present.
    EXPECT_FALSE(conflicts.resolve(again[0].id, "keep_a", std::vector<MemoryRecord>(store().records())));
    EXPECT_FALSE(conflicts.list().back().resolution.has_value());
}

// Makes the two helpers public, because PoolGate is not derived from the fixture and calls spawn()
// from outside.
class GroomingOffTheCore : public MemoryFixture {
public:
    using MemoryFixture::poll;
    using MemoryFixture::spawn;
};

/// Holds the grooming pool's one thread until opened, so that the core can change records while a pass waits.
class PoolGate {
public:
    // The job blocks the pool's thread until the future is ready. get_future() may be called once
    // per promise; share() turns the result into a copyable future that the lambda can carry. If a
    // failed ASSERT leaves the test before open(), destroying the promise also makes the future
    // ready, so the thread is released.
    explicit PoolGate(GroomingOffTheCore& fixture, core::WorkerPool& pool)
        : m_held(fixture.spawn(pool.run([opened = m_open.get_future().share()] { opened.wait(); })))
    {
    }
    void open() { m_open.set_value(); }

private:
    // Declared before m_held because members are initialised in this order, and the job behind
    // m_held takes its future from this promise.
    std::promise<void> m_open;
    std::future<void> m_held;
};

// A pass compares a snapshot on the pool while the core goes on changing the store. Its findings
// must therefore be checked against the current records before they are applied. The gate makes
// that overlap certain instead of a matter of timing.
TEST_F(GroomingOffTheCore, PassesCompareOnThePoolAndKeepWhatChangedMeanwhile)
{
    // Three opposing pairs. One will lose a member, one will be reworded, and the third stays as
    // it is.
    put(stored("a", "Always use React for the Dashboard", LAYER_WORKING, now));
    put(stored("b", "Never use React for the Dashboard", LAYER_WORKING, now));
    put(stored("g", "Enable deploys on Monday", LAYER_WORKING, now));
    put(stored("h", "Disable deploys on Monday", LAYER_WORKING, now));
    put(stored("i", "Prefer the linter", LAYER_WORKING, now));
    put(stored("j", "Avoid the linter", LAYER_WORKING, now));
    {
        PoolGate gate(*this, service().groomer());
        auto scan = spawn(service().conflicts().scan(store().records()));
        // Lets the scan advance until it waits for the pool, which the gate still occupies.
        poll();
        // A wait of zero seconds only asks for the state. Had the comparison run on the core, the
        // future would be ready by now.
        ASSERT_EQ(scan.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the scan held the core thread";
        store().removeUnlogged("b");
        MemoryRecord softened = *store().get("h");
        softened.content = "Deploys on Tuesday";
        store().saveRewritten(softened);
        // Must come before runAll(), since the scan cannot finish while the pool's thread is held.
        gate.open();
        runAll();
        const auto found = scan.get();
        ASSERT_EQ(found.size(), 1u) << "a deleted or reworded memory was still flagged";
        EXPECT_EQ(found[0].memoryAId, "i");
        EXPECT_EQ(found[0].memoryBId, "j");
    }

    // One candidate for each action of a sleep: "idle" to promote, "stale" to archive, and the two
    // duplicates to merge.
    const int64_t old = now - 40 * DAY;
    put(stored("idle", "Lunch is at noon", LAYER_SHORT_TERM, old));
    put(stored("stale", "Old build notes", LAYER_WORKING, old));
    put(stored("dup1", "Deploys go out on Friday with docker", LAYER_LONG_TERM, now));
    put(stored("dup2", "Deploys go out on Friday with docker", LAYER_LONG_TERM, now));
    {
        PoolGate gate(*this, service().groomer());
        auto sleep = spawn(service().sleep().run());
        poll();
        ASSERT_EQ(sleep.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the sleep held the core thread";
        // A touch renews the last access, which takes away the ground for promoting it.
        store().touch("idle");
        store().removeUnlogged("dup2");
        gate.open();
        runAll();
        const SleepResult result = sleep.get();
        EXPECT_EQ(result.promoted, 0) << "a memory used meanwhile is no longer idle";
        // Nothing happened to "stale", so its part of the plan still goes ahead: outdated findings
        // are dropped one by one, not the whole pass.
        EXPECT_EQ(result.archived, 1);
        EXPECT_EQ(result.synthesized, 0) << "a group lost a member meanwhile";
        EXPECT_EQ(store().get("idle")->layer, LAYER_SHORT_TERM);
        // The remaining duplicate is left alone, because a group that lost a member is not merged
        // in part.
        EXPECT_TRUE(store().get("dup1"));
        EXPECT_FALSE(store().get("stale"));
    }
}

// Two preferences in one domain are the signals for an invariant. A run only proposes it; the new
// memory appears after approve().
TEST_F(MemoryFixture, DreamProposesInvariantsAndApprovingOneAddsALongTermPreference)
{
    MemoryRecord first = stored("p1", "Prefer tabs in every file", LAYER_SHORT_TERM, now);
    // Type and domain are set after enrich(), so they replace whatever it derived and both
    // memories surely share them.
    first.type = "preference";
    first.domain = "personal/preferences";
    MemoryRecord second = stored("p2", "Prefer dark themes", LAYER_SHORT_TERM, now);
    second.type = "preference";
    second.domain = "personal/preferences";
    put(first);
    put(second);
    HmemDream dream(store(), service().groomer());
    DreamResult result = run(dream.run());
    // Searched by type, as a run may return proposals of other kinds too.
    auto invariant = std::find_if(result.proposals.begin(), result.proposals.end(),
                                  [](const auto& p) { return p.type == "invariant"; });
    ASSERT_NE(invariant, result.proposals.end());
    EXPECT_EQ(invariant->title, "Invariant for personal/preferences (2 signals)");
    EXPECT_NEAR(invariant->score, 0.65, 1e-9);
    EXPECT_EQ(ledger()[0].at("action"), "dream_proposal");
    // Separates the approval from the proposal in time, so its entries are newer than the one
    // checked above.
    now += 1;
    run(dream.approve(*invariant));
    std::optional<MemoryRecord> approved;
    // The new memory's id is not known here, so it is recognised by its source.
    for (auto& memory : store().records())
        if (memory.source == "dream")
            approved = memory;
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->layer, LAYER_LONG_TERM);
    EXPECT_EQ(approved->type, "preference");
    // The confidence of the memory is a value of its own and not the proposal's score of 0.65.
    EXPECT_NEAR(approved->confidenceOr(), 0.78, 1e-9);
    EXPECT_EQ(approved->derivedFrom, (std::vector<std::string>{"p1", "p2"}));
    // The approval and the new memory's creation share one instant.
    const auto entries = ledger();
    EXPECT_TRUE(entries[0].at("action") == "dream_approve" || entries[1].at("action") == "dream_approve");
}

} // namespace
} // namespace zornes::memory

namespace zornes::memory {
namespace {

// Builds the store by hand instead of using the fixture, because the data must outlive the first
// storage service and be read again by a second one.
TEST(MemorySleepRestore, EveryMemoryOfALargeBackupIsRestoredWhileTheCoreAnswersAndSurvivesAReopen)
{
    // The process id keeps test processes that run at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("memory-restore-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // More memories than one commit takes, so the restore spans several.
    constexpr int BACKED_UP = 700;
    // Outlives the inner block, while everything that works on the directory is destroyed at its
    // end, before the directory is opened again.
    MemoryKeyValueStore kv;
    {
        storage::StorageService storage(dir);
        boost::asio::io_context io;
        HmemTrust trust(storage, Sources::system());
        core::WorkerPool pool;
        HmemStore store(storage, trust, Sources::system(), io.get_executor(), pool);
        Json memories = Json::array();
        // Ids run from m1000 to m1699. With four digits throughout, text order equals number
        // order, which the check by position after the reopen relies on.
        for (int i = 0; i < BACKED_UP; ++i)
            memories.push_back(toJson(stored("m" + std::to_string(1000 + i), "Backed up memory " + std::to_string(i),
                                             LAYER_WORKING, T0)));
        // Writes the backup directly in the form restore() reads, so no sleep over 700 memories is
        // needed first.
        ASSERT_TRUE(kv.set(SLEEP_BACKUP_KEY, dumpJson(Json{{"id", "sleep-x"}, {"ts", T0}, {"memories", memories}})));
        // One memory changed since the backup is overwritten; one made since stays.
        store.save(stored("m1000", "Changed since the backup", LAYER_LONG_TERM, T0));
        store.save(stored("new-since", "Made after the backup", LAYER_WORKING, T0));

        HmemSleep sleep(store, kv, pool);
        // Only queues the coroutine; nothing runs before io.run().
        auto restoring = boost::asio::co_spawn(io, sleep.restore(), boost::asio::use_future);
        std::optional<std::size_t> storedMeanwhile;
        // Queued behind the start of the restore, so it runs at the first point where the restore
        // gives up the core thread. It then counts what is stored: 2 if nothing has been saved
        // yet, 701 if everything went through in one go.
        boost::asio::post(io, [&] { storedMeanwhile = storage.getMemories().value().size(); });
        io.run();
        EXPECT_EQ(restoring.get(), BACKED_UP);
        ASSERT_TRUE(storedMeanwhile.has_value());
        EXPECT_EQ(*storedMeanwhile, 2u) << "the backup was parsed and saved in one stretch of the core thread";
    }
    // A new service over the same directory sees what was really committed, not what the first one
    // had in memory.
    storage::StorageService reopened(dir);
    storage::Records all = reopened.getMemories().value();
    // 700 restored, with m1000 overwritten in place, plus the one made after the backup.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(BACKED_UP + 1));
    for (int i = 0; i < BACKED_UP; ++i) {
        ASSERT_EQ(all[i].at("id"), "m" + std::to_string(1000 + i));
        EXPECT_EQ(all[i].at("content"), "Backed up memory " + std::to_string(i));
    }
    EXPECT_EQ(all.back().at("id"), "new-since");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace zornes::memory
