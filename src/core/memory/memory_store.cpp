/*
 * Serves memories from a decoded list, sorted by id, which counts as current while the storage
 * revision matches the one it was read at. Writes go through `writeRecord` and `deleteRecord`,
 * which patch the list if theirs was the only write and drop it otherwise. The load fills in
 * missing enrichment and is shared by concurrent callers. Dense vectors arrive later from
 * background fills, which read each record again before saving because it may have changed while
 * the model worked.
 */
#include "core/memory/memory_store.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/yield_now.hpp"
#include "core/memory/memory_enrichment.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <stdexcept>

namespace zornes::memory {

namespace asio = boost::asio;

namespace {

constexpr const char* MEMORY_STORE_LOG = "[hmemStore]";
// Both the number of texts in one embedder call and the most records saved in one commit of a
// fill.
constexpr std::size_t FILL_BATCH = 16;
/// How long a fill waits for the embedding model to load.
constexpr int64_t FILL_WAIT_MS = 60'000;

/// The store lists records by key, the id, compared byte for byte.
bool byId(const MemoryRecord& record, const std::string& id)
{
    // The binary searches in `get`, `writeRecord` and `deleteRecord` rely on this order; with a
    // list sorted otherwise they would miss ids that are present.
    return record.id < id;
}

} // namespace

HmemStore::HmemStore(storage::StorageService& storage, HmemTrust& trust, Sources sources,
                     asio::any_io_executor executor, core::WorkerPool& pool, planning::SignatureEmbedder embedder)
    : m_storage(storage), m_trust(trust), m_sources(std::move(sources)), m_executor(std::move(executor)),
      m_pool(pool), m_embedder(std::move(embedder))
{
}

// The reference is into the cached list, which any write may patch or drop, so a caller that
// suspends or writes must copy what it needs. Throws when storage cannot be read.
const std::vector<MemoryRecord>& HmemStore::records()
{
    // Taken before the rows are read: a write that came in between would make the list look
    // outdated at the next call, not current.
    const uint64_t revision = m_storage.revision(storage::Store::Memories);
    if (m_records && m_recordsRevision == revision)
        return *m_records;
    auto stored = m_storage.getMemories();
    if (stored.has_error())
        throw std::runtime_error(stored.error().message);
    m_records = decodeMemories(*stored, MEMORY_STORE_LOG);
    m_recordsRevision = revision;
    return *m_records;
}

std::optional<MemoryRecord> HmemStore::get(const std::string& id)
{
    const auto& all = records();
    auto found = std::lower_bound(all.begin(), all.end(), id, byId);
    // `lower_bound` gives the first id not less than the one sought, which may be a different id
    // or the end.
    if (found == all.end() || found->id != id)
        return std::nullopt;
    return *found;
}

void HmemStore::save(const MemoryRecord& record)
{
    if (auto saved = writeRecord(record); saved.has_error())
        throw std::runtime_error(saved.error().message);
}

void HmemStore::saveAll(const std::vector<MemoryRecord>& records)
{
    if (records.empty())
        return;
    // Inside a caller's transaction the writes join it; otherwise they take one commit of their own.
    std::optional<storage::Transaction> transaction;
    // `transaction` stays empty when the caller already has one open; commit and rollback are then
    // the caller's.
    if (!m_storage.database().inTransaction()) {
        auto begun = storage::Transaction::begin(m_storage.database());
        if (begun.has_error())
            throw std::runtime_error(begun.error().message);
        transaction.emplace(std::move(*begun));
    }
    try {
        // Each save patches the cached list at once, ahead of the commit. That is why a failure
        // has to discard the list and not just the stored writes.
        for (const auto& record : records)
            save(record);
        if (transaction)
            if (auto committed = transaction->commit(); committed.has_error())
                throw std::runtime_error(committed.error().message);
    } catch (...) {
        // Rolled back: the list in memory is read again.
        m_records.reset();
        throw;
    }
}

// Decides whether the cached list can be patched after a write. If the list was read at revision 7
// and the write moved storage from 7 to 8, it is kept and marked 8. At 9 something else wrote too,
// and a list from revision 6 was outdated already; both are dropped and read afresh on the next
// use.
bool HmemStore::ownWriteKeepsList(uint64_t before)
{
    if (m_records && m_recordsRevision == before && m_storage.revision(storage::Store::Memories) == before + 1) {
        m_recordsRevision = before + 1;
        return true;
    }
    m_records.reset();
    return false;
}

Result<void> HmemStore::writeRecord(const MemoryRecord& record)
{
    // Must be read before the write, as `ownWriteKeepsList` expects storage to stand exactly one
    // above it afterwards.
    const uint64_t before = m_storage.revision(storage::Store::Memories);
    Json stored = toJson(record);
    auto saved = m_storage.saveMemory(stored);
    if (saved.has_error()) {
        m_records.reset();
        return saved;
    }
    if (!ownWriteKeepsList(before))
        return saved;
    // The list holds what a fresh read would decode from the stored text.
    std::optional<MemoryRecord> decoded = memoryFromJson(stored);
    auto& all = *m_records;
    auto at = std::lower_bound(all.begin(), all.end(), record.id, byId);
    const bool present = at != all.end() && at->id == record.id;
    // A form that does not decode must not stay in the list, so an older entry under the same id
    // goes as well.
    if (!decoded) {
        if (present)
            all.erase(at);
    } else if (present) {
        *at = std::move(*decoded);
    } else {
        // `at` is the first larger id, so inserting there keeps the list sorted.
        all.insert(at, std::move(*decoded));
    }
    return saved;
}

Result<void> HmemStore::deleteRecord(const std::string& id)
{
    const uint64_t before = m_storage.revision(storage::Store::Memories);
    auto removed = m_storage.deleteMemory(Json(id));
    if (removed.has_error()) {
        m_records.reset();
        return removed;
    }
    // If the revision did not move by exactly one, the list has been dropped and there is nothing
    // to patch.
    if (ownWriteKeepsList(before)) {
        auto& all = *m_records;
        auto at = std::lower_bound(all.begin(), all.end(), id, byId);
        if (at != all.end() && at->id == id)
            all.erase(at);
    }
    return removed;
}

// Runs the enrichment backfill once for all callers. The first caller does the work, those
// arriving meanwhile wait for it, and later ones return at once when it is done. A failure does
// not reach the callers; it is logged, and the state goes back to `NotStarted` until the attempts
// are used up.
asio::awaitable<void> HmemStore::ensureLoaded()
{
    if (m_load == Load::Done)
        co_return;
    if (m_load == Load::Running) {
        // The state is tested again after each wake. Waiters also go on when the attempt failed,
        // without starting another themselves.
        while (m_load == Load::Running)
            co_await m_loadWaiters.waitUntil(m_executor, asio::steady_timer::time_point::max());
        co_return;
    }
    // Set before the first suspension, so a second caller finds `Running` and does not start the
    // same backfill.
    m_load = Load::Running;
    ++m_loadAttempts;
    bool loaded = false;
    try {
        const int backfilled = co_await backfillEnrichment();
        if (backfilled > 0)
            log::info(MEMORY_STORE_LOG, "backfilled enrichment for {} memory record(s)", backfilled);
        loaded = true;
    } catch (const std::exception& e) {
        if (m_loadAttempts < LOAD_ATTEMPTS)
            log::warn(MEMORY_STORE_LOG, "backfill skipped: {} (attempt {} of {}; tried again at the next call)", e.what(),
                      m_loadAttempts, LOAD_ATTEMPTS);
        else
            log::warn(MEMORY_STORE_LOG, "backfill skipped: {} (attempt {} of {}; not tried again)", e.what(),
                      m_loadAttempts, LOAD_ATTEMPTS);
    }
    // Callers meanwhile go on with the records as stored; the next call tries the load again.
    m_load = loaded || m_loadAttempts >= LOAD_ATTEMPTS ? Load::Done : Load::NotStarted;
    // The new state must be in place before this, or the woken waiters would see `Running` and
    // wait again.
    m_loadWaiters.wakeAll();
    // Follows a failed attempt too, since missing dense vectors do not depend on the enrichment.
    startBacklogFill();
}

void HmemStore::startBacklogFill()
{
    if (!m_embedder || m_backlogRunning)
        return;
    std::vector<MemoryRecord> all;
    try {
        // A copy, because the fill suspends while the cached list may change.
        all = records();
    } catch (const std::exception& e) {
        log::warn(MEMORY_STORE_LOG, "semantic backfill skipped: {}", e.what());
        return;
    }
    // Keeps a second load attempt from starting the same fill twice. The completion handler clears
    // it however the fill ended.
    m_backlogRunning = true;
    asio::co_spawn(m_executor, fillLogged(std::move(all), "semantic backfill skipped"),
                   [this](std::exception_ptr) { m_backlogRunning = false; });
}

// Enriches the records without a term embedding or a domain and gives how many were saved.
asio::awaitable<int> HmemStore::backfillEnrichment()
{
    std::vector<MemoryRecord> lacking;
    for (const auto& record : records())
        if (!record.embedding || !record.domain)
            lacking.push_back(record);
    if (lacking.empty())
        co_return 0;
    // Enriched on the pool from copies; the originals tell which records were written meanwhile.
    auto enriching = m_pool.run([copies = lacking]() mutable {
        for (auto& record : copies)
            record = enrich(std::move(record));
        return copies;
    });
    // `enriched` has the order of `lacking`, so one index pairs each result with the original it
    // was made from.
    std::vector<MemoryRecord> enriched = co_await std::move(enriching);
    int saved = 0;
    for (std::size_t start = 0; start < enriched.size(); start += GROOMING_WRITES_PER_TURN) {
        if (start > 0)
            co_await core::yieldNow();
        const std::size_t end = std::min(enriched.size(), start + GROOMING_WRITES_PER_TURN);
        std::vector<MemoryRecord> batch;
        for (std::size_t i = start; i < end; ++i) {
            // The record may have changed while the pool worked or during a yield. A deleted one
            // is skipped, an unchanged one takes the pool's result, and one rewritten with both
            // fields present is left alone.
            std::optional<MemoryRecord> current = get(lacking[i].id);
            if (!current)
                continue;
            if (*current == lacking[i]) {
                batch.push_back(enriched[i]);
            } else if (!current->embedding || !current->domain) {
                // Written meanwhile and still lacking: its new form is enriched instead.
                batch.push_back(enrich(std::move(*current)));
            }
        }
        // One commit per batch rather than one per record.
        saveAll(batch);
        saved += static_cast<int>(batch.size());
    }
    co_return saved;
}

// Builds, enriches, links, saves and logs one memory. After the wait for the load nothing
// suspends, so no other coroutine on this thread writes between the discovery and the save.
asio::awaitable<MemoryRecord> HmemStore::add(NewMemory input)
{
    co_await ensureLoaded();
    const int64_t now = m_sources.nowMillis();
    MemoryRecord record;
    record.id = input.id.value_or(newMemoryId(m_sources));
    record.content = std::move(input.content);
    record.type = input.type.value_or("general");
    record.layer = input.layer.value_or(LAYER_SHORT_TERM);
    record.timestamp = input.timestamp.value_or(now);
    record.lastAccessed = input.lastAccessed.value_or(now);
    // A new memory starts at one access, not zero.
    record.accessCount = input.accessCount.value_or(1);
    record.tags = std::move(input.tags);
    record.confidence = input.confidence.value_or(DEFAULT_CONFIDENCE);
    record.source = std::move(input.source);
    record.derivedFrom = std::move(input.derivedFrom);
    // Comes before the discovery, which gets the record in its enriched form.
    record = enrich(std::move(record));
    try {
        Relationships found = discoverRelationships(record, records());
        record.supersedes = found.supersedes;
        record.relatedTo = std::move(found.relatedTo);
        if (found.supersedes) {
            if (auto old = get(*found.supersedes)) {
                // The tag is written once, but the ledger gets an entry for each memory that
                // supersedes this one.
                if (!old->hasTag(SUPERSEDED_TAG)) {
                    old->addTag(SUPERSEDED_TAG);
                    save(*old);
                }
                m_trust.log({old->id, "update", "system", std::nullopt, std::nullopt, Json{{"supersededBy", record.id}}});
            }
        }
    } catch (const std::exception& e) {
        log::warn(MEMORY_STORE_LOG, "relationship discovery failed: {}", e.what());
        // A failed discovery costs the links, not the memory: both are cleared in case they were
        // set before the throw, and the record is still saved.
        record.supersedes.reset();
        record.relatedTo.clear();
    }
    save(record);
    m_trust.log({record.id, "create", "system", std::nullopt, ledgerExcerpt(record.content),
                 Json{{"domain", record.domain.value_or("")}, {"type", record.type}, {"layer", record.layer}}});
    // Only after the save, as the fill looks the record up by id and skips what is not stored. The
    // returned record does not have the vector yet.
    if (m_embedder)
        startFill({record});
    notify();
    co_return record;
}

asio::awaitable<void> HmemStore::remove(std::string id, std::string actor)
{
    co_await ensureLoaded();
    // Read before the delete, because the ledger entry quotes the content. An unknown id ends here
    // with no entry and no notification.
    auto existing = get(id);
    if (!existing)
        co_return;
    if (auto removed = deleteRecord(id); removed.has_error())
        throw std::runtime_error(removed.error().message);
    m_trust.log({id, "delete", actor, ledgerExcerpt(existing->content), std::nullopt, std::nullopt});
    notify();
}

// Leaves the ledger entry to the caller, as the sleep does with its own action names. It does not
// wait for the load either, so it can be called from plain code.
void HmemStore::removeUnlogged(const std::string& id)
{
    if (auto removed = deleteRecord(id); removed.has_error())
        throw std::runtime_error(removed.error().message);
    notify();
}

MemoryRecord HmemStore::saveRewritten(MemoryRecord record)
{
    // Both vectors describe the earlier text. `enrich` gets the record without them, and with the
    // dense one gone the fill does not skip it.
    record.embedding.reset();
    record.semantic.reset();
    record = enrich(std::move(record));
    save(record);
    if (m_embedder)
        startFill({record});
    return record;
}

void HmemStore::touch(const std::string& id)
{
    if (auto existing = get(id))
        touchRead(std::move(*existing));
}

// Subscribers are not notified, so counting a read never triggers them.
void HmemStore::touchRead(MemoryRecord record)
{
    record.accessCount += 1;
    record.lastAccessed = m_sources.nowMillis();
    save(record);
    m_trust.log({record.id, "read", "system", std::nullopt, std::nullopt, std::nullopt});
}

void HmemStore::touchAll(const std::vector<std::string>& ids)
{
    if (ids.empty())
        return;
    // One commit for every access and its ledger entry, rather than one per write.
    auto transaction = storage::Transaction::begin(m_storage.database());
    for (const auto& id : ids) {
        // Caught per id, so one failing access does not stop the others.
        try {
            touch(id);
        } catch (const std::exception& e) {
            log::warn(MEMORY_STORE_LOG, "access of {} not counted: {}", id, e.what());
        }
    }
    // Without a transaction each write above was committed on its own, so nothing is left to do
    // here.
    if (!transaction)
        return;
    if (auto committed = transaction->commit(); committed.has_error()) {
        // The writes rolled back: the list in memory is read again.
        m_records.reset();
        log::warn(MEMORY_STORE_LOG, "accesses not counted: {}", committed.error().message);
        return;
    }
    m_trust.keepWithinCap();
}

void HmemStore::setLayer(const std::string& id, const std::string& layer)
{
    auto existing = get(id);
    // An unknown id, the layer it already has or an invalid layer name changes nothing and logs
    // nothing.
    if (!existing || existing->layer == layer || !isLayer(layer))
        return;
    const std::string from = existing->layer;
    existing->layer = layer;
    save(*existing);
    // The direction comes from comparing ranks, so a move to a higher-ranked layer is logged as a
    // promotion.
    const char* action = layerRank(layer) > layerRank(from) ? "promote" : "demote";
    m_trust.log({id, action, "system", std::nullopt, std::nullopt, Json{{"from", from}, {"to", layer}}});
    notify();
}

// Takes the records by value, since the coroutine outlives the call that started it. `fillLogged`
// reports failures itself, so the spawn can be detached.
void HmemStore::startFill(std::vector<MemoryRecord> memories)
{
    asio::co_spawn(m_executor, fillLogged(std::move(memories), "dense vector fill failed"), asio::detached);
}

asio::awaitable<void> HmemStore::fillLogged(std::vector<MemoryRecord> memories, std::string failureText)
{
    try {
        co_await fillSemantic(std::move(memories));
    } catch (const std::exception& e) {
        log::warn(MEMORY_STORE_LOG, "{}: {}", failureText, e.what());
    }
}

// Asks the embedder for vectors batch by batch and saves those whose memory still has the same
// text. 40 memories make batches of 16, 16 and 8.
asio::awaitable<void> HmemStore::fillSemantic(std::vector<MemoryRecord> memories)
{
    if (!m_embedder)
        co_return;
    // Done before batching, so each text sent is non-empty and belongs to a record that lacked a
    // vector in this copy.
    std::erase_if(memories, [](const MemoryRecord& m) { return m.content.empty() || m.semantic; });
    for (std::size_t start = 0; start < memories.size(); start += FILL_BATCH) {
        const std::size_t end = std::min(memories.size(), start + FILL_BATCH);
        std::vector<std::string> texts;
        for (std::size_t i = start; i < end; ++i)
            texts.push_back(memories[i].content);
        std::optional<planning::SignatureVectors> vectors;
        try {
            vectors = co_await m_embedder(std::move(texts), FILL_WAIT_MS, nullptr);
        } catch (const std::exception& e) {
            log::warn(MEMORY_STORE_LOG, "dense vector fill stopped: {}", e.what());
            co_return;
        }
        // No answer ends the whole fill; going on could cost up to `FILL_WAIT_MS` again for every
        // remaining batch.
        if (!vectors)
            co_return;
        bool any = false;
        std::vector<MemoryRecord> filled;
        for (std::size_t i = start; i < end; ++i) {
            // Vectors are numbered within the batch: memory 18 in the second batch is at index 2.
            const std::size_t k = i - start;
            if (k >= vectors->size() || !(*vectors)[k] || (*vectors)[k]->empty())
                continue;
            // Set for a vector received, whether or not it is saved. A batch whose memories all
            // changed meanwhile does not stop the fill; one that brought no vectors does.
            any = true;
            // Deleted, archived or rewritten while the model worked: the vector belongs to nothing stored.
            std::optional<MemoryRecord> target = get(memories[i].id);
            if (!target || target->content != memories[i].content || target->semantic)
                continue;
            target->semantic = *(*vectors)[k];
            filled.push_back(std::move(*target));
        }
        try {
            saveAll(filled);
        } catch (const std::exception& e) {
            // A failed save loses this batch only; the next one is still tried.
            log::warn(MEMORY_STORE_LOG, "dense vectors of {} memories not saved: {}", filled.size(), e.what());
        }
        if (!any)
            co_return;
    }
}

std::function<void()> HmemStore::subscribe(Listener listener)
{
    const int key = m_nextListener++;
    m_listeners.emplace(key, std::move(listener));
    // The returned function captures the store, so it must not be called after the store is gone.
    // Calling it twice is harmless, as erasing an absent key does nothing.
    return [this, key] { m_listeners.erase(key); };
}

void HmemStore::notify()
{
    // Iterates over a copy so that a listener may subscribe or unsubscribe while being called. One
    // removed during the round is still called in it.
    auto listeners = m_listeners;
    for (auto& [key, listener] : listeners) {
        try {
            listener();
        } catch (const std::exception& e) {
            log::warn(MEMORY_STORE_LOG, "subscriber threw: {}", e.what());
        }
    }
}

} // namespace zornes::memory
