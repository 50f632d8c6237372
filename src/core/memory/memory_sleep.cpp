/*
 * Works out which memories a sleep would promote, archive or merge, and applies that plan to the
 * store. Planning is a pure function over a snapshot and runs on the pool, together with the
 * writing of the backup text; the changes follow in the coroutine once the backup is stored. Other
 * code can write while the pool works and between groups of changes, so each planned memory is
 * compared with its stored form just before it is touched. Restore and the id lookup read the
 * backup under the same single key.
 */
#include "core/memory/memory_sleep.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/yield_now.hpp"
#include "core/memory/memory_terms.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

namespace zornes::memory {

namespace asio = boost::asio;

namespace {

constexpr double SLEEP_DAY_MS = 86'400'000.0;
constexpr double CONSOLIDATE_IDLE_DAYS = 7;
constexpr double ARCHIVE_IDLE_DAYS = 30;
constexpr int64_t ARCHIVE_MAX_ACCESSES = 2;
constexpr double SYNTHESIS_SIMILARITY = 0.82;
constexpr std::size_t SLEEP_MAX_ENTITIES = 10;
constexpr const char* MEMORY_SLEEP_LOG = "[hmemSleep]";
/// A restore saves this many memories per commit, then lets the core answer other callers.
constexpr std::size_t RESTORE_BATCH = 64;

// Fractional days: 604,800,000 ms since the last access give exactly 7. A last access later than
// `now` gives a negative number, which stays below both idle limits.
double idleDays(const MemoryRecord& memory, int64_t now)
{
    return static_cast<double>(now - memory.lastAccessed) / SLEEP_DAY_MS;
}

// A memory with neither a dense vector nor a non-empty term embedding has nothing to compare, so
// it is kept out of grouping.
bool hasVector(const MemoryRecord& memory)
{
    return memory.hasDense() || (memory.embedding && !memory.embedding->empty());
}

// Only two known and different domains keep memories apart; an unset domain goes with any.
bool sameDomainOrUnknown(const MemoryRecord& a, const MemoryRecord& b)
{
    return !a.domain || !b.domain || *a.domain == *b.domain;
}

// Keeps the order of first appearance. Values repeated within `values` are dropped too, since each
// search covers what was just appended.
template <class T>
void appendDistinct(std::vector<T>& into, const std::vector<T>& values)
{
    for (const auto& value : values)
        if (std::find(into.begin(), into.end(), value) == into.end())
            into.push_back(value);
}

Json listJson(const std::vector<MemoryRecord>& memories)
{
    Json list = Json::array();
    for (const auto& memory : memories) {
        Json view = toJson(memory);
        // The vectors are dropped from the JSON view only; the plan's records keep theirs.
        view.erase("embedding");
        view.erase("semantic");
        list.push_back(std::move(view));
    }
    return list;
}

// Merges a group into one new record. It starts as a copy of the first member, so whatever is not
// reset below, such as type, layer and domain, comes from that member. The old embedding is copied
// as well, which is why the result has to go through `saveRewritten`.
MemoryRecord synthesise(const std::vector<MemoryRecord>& group, const Sources& sources)
{
    MemoryRecord made = group.front();
    const int64_t now = sources.nowMillis();
    made.id = timedId(sources, "mem-syn", 4);
    made.content.clear();
    made.tags.clear();
    std::vector<MemoryEntity> entities;
    std::set<std::string> entityNames;
    std::vector<std::string> related;
    made.derivedFrom.clear();
    made.accessCount = 0;
    double confidence = 0;
    for (std::size_t i = 0; i < group.size(); ++i) {
        const MemoryRecord& member = group[i];
        // Only later members get a bullet: "A" and "B" become "A\n• B".
        made.content += (i == 0 ? "" : "\n• ") + member.content;
        appendDistinct(made.tags, member.tags);
        // Names are compared in lowered form, so the first spelling met is the one kept.
        if (member.entities)
            for (const auto& entity : *member.entities)
                if (entityNames.insert(js::lowerForMatching(entity.name)).second)
                    entities.push_back(entity);
        appendDistinct(related, member.relatedTo);
        made.derivedFrom.push_back(member.id);
        // The highest count, not the sum: members with 3 and 5 accesses give 5.
        made.accessCount = std::max(made.accessCount, member.accessCount);
        confidence = std::max(confidence, member.confidenceOr());
    }
    made.addTag("source:sleep_synthesis");
    if (entities.size() > SLEEP_MAX_ENTITIES)
        entities.resize(SLEEP_MAX_ENTITIES);
    made.entities = std::move(entities);
    // The members are removed once the synthesis is saved, so links among them would point at
    // nothing. This needs the complete `derivedFrom`, hence after the loop.
    std::erase_if(related, [&](const std::string& id) {
        return std::find(made.derivedFrom.begin(), made.derivedFrom.end(), id) != made.derivedFrom.end();
    });
    made.relatedTo = std::move(related);
    made.timestamp = made.lastAccessed = now;
    made.confidence = confidence;
    made.source = "sleep_synthesis";
    // The value copied from the first member is about that member alone.
    made.supersedes.reset();
    return made;
}

} // namespace

// Collects candidates for each of the three fates separately, then removes overlaps, with merging
// ahead of promotion and promotion ahead of archiving.
SleepPlan sleepPreview(const std::vector<MemoryRecord>& memories, int64_t now)
{
    SleepPlan plan;
    plan.totalScanned = memories.size();
    // Ids that some memory supersedes or relates to. They must be gathered over the whole list
    // first, as a reference may come from a later record.
    std::set<std::string> referenced;
    for (const auto& memory : memories) {
        if (memory.supersedes)
            referenced.insert(*memory.supersedes);
        referenced.insert(memory.relatedTo.begin(), memory.relatedTo.end());
    }
    for (const auto& memory : memories) {
        if (memory.layer == LAYER_SHORT_TERM && idleDays(memory, now) >= CONSOLIDATE_IDLE_DAYS)
            plan.toConsolidate.push_back(memory);
        // Both limits are inclusive on the archiving side: exactly 30 idle days and exactly 2
        // accesses still qualify.
        if (memory.layer == LAYER_LONG_TERM || idleDays(memory, now) < ARCHIVE_IDLE_DAYS ||
            memory.accessCount > ARCHIVE_MAX_ACCESSES)
            continue;
        // A superseded memory skips the reference test, because the memory that replaced it refers
        // to it and would otherwise hold it here. Others must be unreferenced and not themselves
        // derived from anything.
        bool archivable = memory.hasTag(SUPERSEDED_TAG) || (memory.derivedFrom.empty() && !referenced.contains(memory.id));
        if (archivable)
            plan.toArchive.push_back(memory);
    }
    // Marks every memory that has started or joined a group, so no memory lands in two groups.
    std::vector<bool> used(memories.size(), false);
    for (std::size_t i = 0; i < memories.size(); ++i) {
        if (used[i] || !hasVector(memories[i]))
            continue;
        used[i] = true;
        // Grouping is greedy: candidates are compared with the first member only, not with each
        // other. If A–B and B–C score 0.85 but A–C scores 0.80, A takes B, and C is left to start
        // a group of its own.
        std::vector<MemoryRecord> group{memories[i]};
        // Starting from 0 costs only skips: each earlier memory is either used already or has no
        // vector.
        for (std::size_t j = 0; j < memories.size(); ++j) {
            if (used[j] || !hasVector(memories[j]) || !sameDomainOrUnknown(memories[i], memories[j]))
                continue;
            if (memorySimilarity(memories[i], memories[j]) >= SYNTHESIS_SIMILARITY) {
                used[j] = true;
                group.push_back(memories[j]);
            }
        }
        if (group.size() >= 2)
            plan.toSynthesize.push_back(std::move(group));
    }
    // Each memory has one fate: merged lives on in the synthesis, promoted is no longer archivable.
    std::set<std::string> merged;
    for (const auto& group : plan.toSynthesize)
        for (const auto& member : group)
            merged.insert(member.id);
    // Merged memories leave this list before `promoted` is built from it, so that set names only
    // memories that will really be promoted.
    std::erase_if(plan.toConsolidate, [&](const MemoryRecord& m) { return merged.contains(m.id); });
    std::set<std::string> promoted;
    for (const auto& memory : plan.toConsolidate)
        promoted.insert(memory.id);
    // A short-term memory idle for 31 days with one access can be in both lists; it is promoted.
    // Every short-term candidate is therefore promoted or merged, and what remains to archive
    // comes from other layers.
    std::erase_if(plan.toArchive, [&](const MemoryRecord& m) { return merged.contains(m.id) || promoted.contains(m.id); });
    return plan;
}

Json toJson(const SleepPlan& plan)
{
    Json groups = Json::array();
    for (const auto& group : plan.toSynthesize)
        groups.push_back(listJson(group));
    return Json{{"toConsolidate", listJson(plan.toConsolidate)},
                {"toArchive", listJson(plan.toArchive)},
                {"toSynthesize", std::move(groups)},
                {"totalScanned", plan.totalScanned}};
}

Json toJson(const SleepResult& result)
{
    return Json{{"promoted", result.promoted},
                {"archived", result.archived},
                {"synthesized", result.synthesized},
                {"backupId", result.backupId}};
}

asio::awaitable<SleepPlan> HmemSleep::preview()
{
    // The job gets its own copy, since the store's list may change on the core thread while the
    // pool reads.
    auto snapshot = std::make_shared<const std::vector<MemoryRecord>>(m_store.records());
    const int64_t now = m_store.sources().nowMillis();
    auto planning = m_pool.run([snapshot, now] { return sleepPreview(*snapshot, now); });
    co_return co_await std::move(planning);
}

asio::awaitable<SleepResult> HmemSleep::run()
{
    const Sources& sources = m_store.sources();
    auto snapshot = std::make_shared<const std::vector<MemoryRecord>>(m_store.records());
    SleepResult result;
    result.backupId = timedId(sources, "sleep", 4);
    const int64_t now = sources.nowMillis();
    // The plan and the backup of the same snapshot, made on the pool.
    auto preparing = m_pool.run([snapshot, now, id = result.backupId] {
        Json memories = Json::array();
        // Copied by value: the snapshot is shared and const, and the plan still needs the dense
        // vectors that the backup leaves out. A restored memory thus comes back without one.
        for (auto memory : *snapshot) {
            memory.semantic.reset();
            memories.push_back(toJson(memory));
        }
        Json backup{{"id", id}, {"ts", now}, {"memories", std::move(memories)}};
        return std::pair{sleepPreview(*snapshot, now), dumpJson(backup)};
    });
    std::pair<SleepPlan, std::string> prepared = co_await std::move(preparing);
    const SleepPlan& plan = prepared.first;
    // A memory changed or deleted since the snapshot keeps its new state; the next sleep judges it again.
    auto unchanged = [this](const MemoryRecord& planned) {
        // A deleted memory gives no record here and so counts as changed.
        auto current = m_store.get(planned.id);
        return current && *current == planned;
    };
    // A sleep with nothing to change keeps the backup of the last one that changed something,
    // which still restores what that one archived or merged.
    const bool changesSomething = std::any_of(plan.toConsolidate.begin(), plan.toConsolidate.end(), unchanged) ||
                                  std::any_of(plan.toArchive.begin(), plan.toArchive.end(), unchanged) ||
                                  std::any_of(plan.toSynthesize.begin(), plan.toSynthesize.end(), [&](const auto& group) {
                                      // One changed member rules out the whole group, as the
                                      // merged text would be built from outdated content.
                                      return std::all_of(group.begin(), group.end(), unchanged);
                                  });
    if (!changesSomething) {
        auto kept = keptBackupId();
        // The new id was never written anywhere, so the result names the backup that is really in
        // storage.
        result.backupId = co_await std::move(kept);
        co_return result;
    }
    // The backup comes first: without it nothing changes.
    if (!m_kv.set(SLEEP_BACKUP_KEY, prepared.second)) {
        log::error(MEMORY_SLEEP_LOG, "backup failed — aborting sleep run to protect memories");
        throw CoreError("sleep_backup_failed", SLEEP_BACKUP_FAILED_TEXT);
    }
    std::size_t applied = 0;
    HmemTrust& trust = m_store.trust();
    for (const auto& memory : plan.toConsolidate) {
        // Checked again for each memory, because the yields below let other callers write in
        // between.
        if (!unchanged(memory))
            continue;
        m_store.setLayer(memory.id, LAYER_LONG_TERM);
        // `setLayer` logs the move itself; this second entry names the sleep as the actor.
        trust.log({memory.id, "sleep_consolidate", "sleep", std::nullopt, std::nullopt, std::nullopt});
        ++result.promoted;
        // `applied` runs on through all three loops, so the thread is given up after a fixed
        // number of changes whatever their kind.
        if (++applied % GROOMING_WRITES_PER_TURN == 0)
            co_await core::yieldNow();
    }
    for (const auto& memory : plan.toArchive) {
        if (!unchanged(memory))
            continue;
        // The entry follows the removal, so a delete that throws leaves no claim in the ledger.
        // The excerpt comes from the plan's copy, as the stored record is gone.
        m_store.removeUnlogged(memory.id);
        trust.log({memory.id, "sleep_archive", "sleep", ledgerExcerpt(memory.content), std::nullopt, std::nullopt});
        ++result.archived;
        if (++applied % GROOMING_WRITES_PER_TURN == 0)
            co_await core::yieldNow();
    }
    for (const auto& group : plan.toSynthesize) {
        if (!std::all_of(group.begin(), group.end(), unchanged))
            continue;
        // The synthesis is saved before its members are removed: a failure in between leaves
        // duplicates, not lost text. No yield falls inside a group, so other coroutines on this
        // thread do not run halfway through one.
        MemoryRecord made = m_store.saveRewritten(synthesise(group, sources));
        trust.log({made.id, "sleep_synthesize", "sleep", std::nullopt, std::nullopt, Json{{"from", made.derivedFrom}}});
        for (const auto& member : group)
            m_store.removeUnlogged(member.id);
        ++result.synthesized;
        if (++applied % GROOMING_WRITES_PER_TURN == 0)
            co_await core::yieldNow();
    }
    co_return result;
}

namespace {

/// The memories of a backup text, up to the first damaged one; `damage` says what stopped the reading.
struct ParsedBackup {
    std::vector<MemoryRecord> memories;
    std::optional<std::string> damage;
};

// Text that does not parse, or has no array of memories, yields damage and no records. A bad
// record ends the reading, but those before it are returned and still get restored.
ParsedBackup parseBackup(const std::string& text)
{
    ParsedBackup parsed;
    Json backup = parseJsonOrDiscarded(text);
    if (!backup.is_object() || !backup.contains("memories") || !backup.at("memories").is_array()) {
        parsed.damage = "the backup does not parse";
        return parsed;
    }
    for (const auto& value : backup.at("memories")) {
        auto memory = memoryFromJson(value);
        if (!memory) {
            parsed.damage = "the backup holds a damaged memory";
            break;
        }
        parsed.memories.push_back(std::move(*memory));
    }
    return parsed;
}

} // namespace

// Saves records by id and deletes nothing, so memories added since the backup stay beside the
// restored ones.
asio::awaitable<int> HmemSleep::restore()
{
    auto text = m_kv.get(SLEEP_BACKUP_KEY);
    if (!text)
        co_return 0;
    auto parsing = m_pool.run([text = std::move(*text)] { return parseBackup(text); });
    ParsedBackup parsed = co_await std::move(parsing);
    int restored = 0;
    try {
        for (std::size_t start = 0; start < parsed.memories.size(); start += RESTORE_BATCH) {
            // With 150 memories the batches are 64, 64 and 22, with a yield before the second and
            // the third.
            if (start > 0)
                co_await core::yieldNow();
            const std::size_t end = std::min(parsed.memories.size(), start + RESTORE_BATCH);
            m_store.saveAll({parsed.memories.begin() + static_cast<std::ptrdiff_t>(start),
                             parsed.memories.begin() + static_cast<std::ptrdiff_t>(end)});
            // Counted only after `saveAll` returned, so a failing batch adds nothing to the number
            // logged.
            restored += static_cast<int>(end - start);
        }
        // Raised only after the readable records are saved, so damage ends like a failed write:
        // logged, with 0 returned and the saved batches left in place.
        if (parsed.damage)
            throw std::runtime_error(*parsed.damage);
    } catch (const std::exception& e) {
        log::error(MEMORY_SLEEP_LOG, "restore failed: {} ({} memories restored before it)", e.what(), restored);
        co_return 0;
    }
    co_return restored;
}

asio::awaitable<std::string> HmemSleep::keptBackupId()
{
    auto text = m_kv.get(SLEEP_BACKUP_KEY);
    if (!text)
        co_return std::string();
    // The backup holds every memory: its id is read on the pool.
    auto reading = m_pool.run([text = std::move(*text)] {
        Json backup = parseJsonOrDiscarded(text);
        // A backup that does not parse, or whose id is missing or not a string, gives the same
        // empty id as no backup at all.
        return backup.is_object() && backup.contains("id") && backup.at("id").is_string()
                   ? backup.at("id").get<std::string>()
                   : std::string();
    });
    co_return co_await std::move(reading);
}

// Tells only that a text is stored under the key, not that it parses.
bool HmemSleep::hasBackup()
{
    return m_kv.get(SLEEP_BACKUP_KEY).has_value();
}

} // namespace zornes::memory
