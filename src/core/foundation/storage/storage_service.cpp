/*
 * Keeps JSON records and the chunked-run statistics in one SQLite connection and tells listeners
 * when runs or artifacts change. Plain saves and deletes go through `put` and `remove`, which
 * raise the store's change counter and then touch the table; runs and artifacts are saved through
 * `putRevised`, which also refuses a write made from an outdated revision. Changes that must land
 * together run inside `inTransaction`, and listeners are told after it has returned success. A run
 * that could not be written over a stored one is held in memory, and the run reads put that memory
 * before the file.
 */
#include "core/foundation/storage/storage_service.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/storage/kv_table.hpp"
#include "core/foundation/storage/markovian_figures.hpp"
#include "core/foundation/storage/record_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zornes::storage {

namespace {

/// The lists of an imported bundle and the stores they go to, in the order they are put.
constexpr std::array<std::pair<const char*, Store>, 8> IMPORT_LISTS{{
    {"runs", Store::Runs},
    {"artifacts", Store::Artifacts},
    {"schedules", Store::ZorneSchedules},
    {"missions", Store::Missions},
    {"memories", Store::Memories},
    {"markovianHistory", Store::MarkovianHistory},
    {"auditLog", Store::HmemAudit},
    {"conflicts", Store::HmemConflicts},
}};

/// Runs `body` in one write transaction; it commits only when `body` succeeds.
template <class Body>
auto inTransaction(SqliteDatabase& database, Body&& body) -> decltype(body())
{
    // `body` must return a `Result`, because a failed begin or commit is reported through that
    // same type.
    auto transaction = Transaction::begin(database);
    if (transaction.has_error())
        return transaction.error();
    auto result = body();
    if (result.has_error())
        return result;
    // A failed commit replaces the success of `body`, so callers that tell listeners on success
    // stay silent when nothing was stored.
    if (auto committed = transaction->commit(); committed.has_error())
        return committed.error();
    return result;
}

Result<void> writeStats(SqliteDatabase& database, const std::optional<MarkovianCumulativeStats>& stats)
{
    // An empty optional removes the key instead of storing zeros, which leaves the same state as
    // `clearMarkovianHistory`.
    if (!stats)
        return removeKv(database, MARKOVIAN_STATS_KEY);
    return writeKv(database, MARKOVIAN_STATS_KEY, dumpJson(stats->toJson()));
}

Result<MarkovianCumulativeStats> readStats(SqliteDatabase& database)
{
    auto text = readKv(database, MARKOVIAN_STATS_KEY);
    // A read error must not pass for "no statistics": a bump would then start from the defaults
    // and overwrite the real totals.
    if (text.has_error())
        return text.error();
    return parseCumulativeStats(*text);
}

/// Whether `bundle` holds a non-empty list under `list`.
bool carriesAny(const Json& bundle, const char* list)
{
    auto it = bundle.find(list);
    // A missing, null or non-array value counts as carrying nothing, and so does `{"runs": []}`;
    // listeners are then not told.
    return it != bundle.end() && it->is_array() && !it->empty();
}

} // namespace

StorageService::StorageService(const std::filesystem::path& dataDirectory, OpenMode mode,
                               core::WorkerPool* checkpointWorker)
    : m_database(dataDirectory / DATABASE_FILE_NAME, mode)
{
    openSchema(m_database);
    // Without a usable, writable file there is no checkpointer and no commit callback, and
    // `m_checkpointer` stays empty.
    if (m_database.failure() || m_database.writeFailure())
        return;
    if (checkpointWorker == nullptr) {
        // The pool is declared before `m_checkpointer` in the class, so it is destroyed after the
        // checkpointer that uses it.
        m_ownCheckpointWorker = std::make_unique<core::WorkerPool>(1);
        checkpointWorker = m_ownCheckpointWorker.get();
    }
    m_checkpointer.emplace(m_database.path(), *checkpointWorker);
    // Registered after the `emplace`, since the callback dereferences `m_checkpointer`. It also
    // holds `this`, so the service must stay at one address.
    m_database.onCommit([this](int pages) { m_checkpointer->committed(pages); });
}

// ---------------------------------------------------------------- shared steps

Result<void> StorageService::put(Store store, const Json& record)
{
    // The counter goes up before the write and whatever its outcome. A failed put may cost a
    // reader a needless re-read, but a successful one is not missed.
    changed(store);
    return putRecord(m_database, store, record);
}

Result<void> StorageService::remove(Store store, const Json& key)
{
    changed(store);
    auto deleted = deleteRecord(m_database, store, key);
    // Only the error is passed on; what `deleteRecord` answers on success is dropped.
    if (deleted.has_error())
        return deleted.error();
    return {};
}

Result<Records> StorageService::newestFirst(Store store)
{
    auto records = listRecords(m_database, store);
    if (records.has_value())
        sortNewestFirst(*records);
    return records;
}

// ---------------------------------------------------------------- runs and artifacts

Result<int64_t> StorageService::putRevised(const EncodedRecord& record)
{
    changed(record.store);
    std::optional<int64_t> current;
    // `getRun` answers the held run when there is one, so a writer's `madeFrom` comes from that
    // record. Comparing it with the older one in the file would check against a version nobody is
    // being shown.
    if (const Json* unsaved = record.store == Store::Runs ? m_unsavedRuns.find(record.key) : nullptr) {
        current = recordRevision(*unsaved);
    } else {
        auto stored = storedRevision(m_database, record.store, record.key);
        if (stored.has_error())
            return stored.error();
        current = *stored;
    }
    // With revision 5 stored, a record made from 4 is refused, while one made from 5 is saved and
    // answers 6. When nothing is stored under the key there is nothing to compare, and the save
    // goes ahead.
    if (current && record.madeFrom < *current)
        return staleRevision(record.store, record.key, record.madeFrom, *current);
    if (auto saved = putEncodedRecord(m_database, record); saved.has_error())
        return saved.error();
    // The new revision is counted from `madeFrom`, not from the stored one: a record made from 7
    // over a stored 5 answers 8.
    return record.madeFrom + 1;
}

Result<int64_t> StorageService::saveRun(const Json& record)
{
    // A record that cannot be encoded returns here, before the change counter moves or the unsaved
    // runs are looked at.
    auto encoded = encodeRecord(Store::Runs, record);
    if (encoded.has_error())
        return encoded.error();
    return saveRun(*encoded);
}

Result<int64_t> StorageService::saveRun(const EncodedRecord& record)
{
    // What follows looks the key up among unsaved runs and tells the run listeners, so a record of
    // another store must not get that far.
    if (record.store != Store::Runs)
        return makeError("bad_request", "A record encoded for another store cannot be saved as a run");
    auto saved = putRevised(record);
    // The text is parsed inside the lambda so that an ordinary save does not pay for it. The
    // lambda borrows `record`, which holds because `settleRunPut` calls it before returning and
    // does not keep it.
    return settleRunPut(record.key, std::move(saved), [&record] { return parseJsonOrDiscarded(record.text); });
}

Result<int64_t> StorageService::settleRunPut(const Json& key, Result<int64_t> saved, const std::function<Json()>& record)
{
    if (saved.has_value()) {
        // The file now has the newer run. A held copy left behind would keep hiding it, because
        // reads look in memory first.
        m_unsavedRuns.forget(key);
        tellRunsChanged(key);
        return saved;
    }
    // Other failures, such as a stale revision, hold nothing back: the writer has to read the run
    // again and decide.
    if (saved.error().code != STORAGE_UNWRITABLE)
        return saved;
    // Only over a stored run: a new run that could not be saved does not exist.
    bool stored = m_unsavedRuns.find(key) != nullptr;
    if (!stored) {
        // Two levels are checked: that the read worked, and that it found a record. A failed read
        // counts as not stored, so the run is not held.
        auto existing = getRecord(m_database, Store::Runs, key);
        stored = existing.has_value() && existing->has_value();
    }
    if (stored) {
        m_unsavedRuns.keep(key, record());
        // Listeners are told although the save failed, because `getRun` now answers the held
        // record.
        tellRunsChanged(key);
    }
    // The error still goes back to the caller, so a run held only in memory is not mistaken for a
    // saved one.
    return saved;
}

Result<MaybeRecord> StorageService::getRun(const Json& id)
{
    if (const Json* unsaved = m_unsavedRuns.find(id))
        return MaybeRecord(*unsaved);
    return getRecord(m_database, Store::Runs, id);
}

Result<std::optional<StoredRecord>> StorageService::getStoredRun(const Json& id)
{
    // The held run is already parsed, so it travels as `Json`, while one from the file travels as
    // text. The alternative is named because a `Json` can also be built from a string.
    if (const Json* unsaved = m_unsavedRuns.find(id))
        return std::optional<StoredRecord>(StoredRecord(std::in_place_type<Json>, *unsaved));
    auto text = getRecordText(m_database, Store::Runs, id);
    if (text.has_error())
        return text.error();
    return storedRecordOf(std::move(*text));
}

Result<std::filesystem::path> StorageService::fileToRead() const
{
    // Only `failure` is tested, not `writeFailure`: a file that cannot be written can still be
    // read by a worker.
    if (const auto& failure = m_database.failure())
        return *failure;
    return ok(m_database.path());
}

Result<RunToRead> StorageService::runToRead(const Json& id) const
{
    if (const auto& failure = m_database.failure())
        return *failure;
    // The held run is copied into the answer, since a worker on another thread must not look into
    // `m_unsavedRuns`.
    const Json* unsaved = m_unsavedRuns.find(id);
    return RunToRead{id, unsaved ? std::optional<Json>(*unsaved) : std::nullopt};
}

Result<Records> StorageService::getRuns()
{
    auto runs = listRecords(m_database, Store::Runs);
    // The overlay matches records by the store's key field. If the listing failed, its error is
    // returned rather than the held runs alone.
    if (runs.has_value())
        m_unsavedRuns.overlay(*runs, storeInfo(Store::Runs).keyField);
    return runs;
}

Result<std::vector<StoredRecord>> StorageService::getStoredRuns()
{
    std::vector<StoredRecord> stored;
    // Runs held unsaved are rare (the file turned unwritable): then the listing is read parsed, with them over it.
    if (!m_unsavedRuns.empty()) {
        auto runs = getRuns();
        if (runs.has_error())
            return runs.error();
        for (Json& run : *runs)
            stored.emplace_back(std::in_place_type<Json>, std::move(run));
        return stored;
    }
    auto texts = listRecordTexts(m_database, Store::Runs);
    if (texts.has_error())
        return texts.error();
    for (std::string& text : *texts)
        stored.emplace_back(std::in_place_type<std::string>, std::move(text));
    return stored;
}

Result<int> StorageService::deleteRun(const Json& id)
{
    // Both counters rise before the transaction, so they move even if it is rolled back.
    changed(Store::Runs);
    changed(Store::Artifacts);
    // The run goes first, then its artifacts. If the second step fails, the transaction is not
    // committed and the run stays as well.
    auto deleted = inTransaction(m_database, [&]() -> Result<int> {
        if (auto deleted = deleteRecord(m_database, Store::Runs, id); deleted.has_error())
            return deleted.error();
        // Only a text id can be a run id in the index.
        if (!id.is_string())
            return 0;
        return deleteArtifactsOfRun(m_database, id.get<std::string>());
    });
    if (deleted.has_value()) {
        tellRunsChanged(id);
        // For an id that is not text no artifact was touched, so only the run listeners hear of
        // it.
        if (id.is_string())
            tell(m_artifactListeners, Json{{"runId", id}});
    }
    return deleted;
}

std::function<void()> StorageService::onRunsChanged(RunsChangedListener listener)
{
    // Both listener maps draw from this one counter, so an id is not shared between a run listener
    // and an artifact listener.
    const int id = m_nextRunListener++;
    m_runListeners.emplace(id, std::move(listener));
    // The returned function holds `this` and must not be called once the service is gone. Calling
    // it twice does nothing more, as erasing a missing id has no effect.
    return [this, id] { m_runListeners.erase(id); };
}

std::function<void()> StorageService::onArtifactsChanged(RunsChangedListener listener)
{
    const int id = m_nextRunListener++;
    m_artifactListeners.emplace(id, std::move(listener));
    return [this, id] { m_artifactListeners.erase(id); };
}

void StorageService::tell(const std::map<int, RunsChangedListener>& listeners, const Json& key)
{
    // A copy: a listener may stop listening while it is told.
    auto copy = listeners;
    // Listeners are called in the order they were registered. One removed during the round is
    // still called from the copy, and one added during it first hears of the next change.
    for (const auto& [id, listener] : copy)
        listener(key);
}

void StorageService::tellRunsChanged(const Json& key) { tell(m_runListeners, key); }

Result<int64_t> StorageService::saveArtifact(const Json& record)
{
    auto encoded = encodeRecord(Store::Artifacts, record);
    if (encoded.has_error())
        return encoded.error();
    auto saved = putRevised(*encoded);
    // Unlike a run, an artifact that could not be written is not held in memory: reads go on
    // answering the stored one.
    if (saved.has_value())
        tell(m_artifactListeners, encoded->key);
    return saved;
}

Result<MaybeRecord> StorageService::getArtifact(const Json& id) { return getRecord(m_database, Store::Artifacts, id); }

Result<std::optional<std::string>> StorageService::getArtifactText(const Json& id)
{
    return getRecordText(m_database, Store::Artifacts, id);
}

Result<void> StorageService::deleteArtifact(const Json& id)
{
    auto removed = remove(Store::Artifacts, id);
    // Deleting a missing key succeeds, so listeners can be told of a key that had no record.
    if (removed.has_value())
        tell(m_artifactListeners, id);
    return removed;
}
Result<Records> StorageService::getAllArtifacts() { return listRecords(m_database, Store::Artifacts); }

Result<Records> StorageService::getArtifactsByRun(const std::string& runId)
{
    return listArtifactsOfRun(m_database, runId);
}

Result<std::vector<std::string>> StorageService::getArtifactTextsByRun(const std::string& runId)
{
    return listArtifactTextsOfRun(m_database, runId);
}

// ---------------------------------------------------------------- memory

Result<void> StorageService::saveMemory(const Json& record) { return put(Store::Memories, record); }
Result<Records> StorageService::getMemories() { return listRecords(m_database, Store::Memories); }
Result<void> StorageService::deleteMemory(const Json& id) { return remove(Store::Memories, id); }
Result<void> StorageService::clearMemories()
{
    // Clearing does not pass through `remove`, so the counter has to be raised here.
    changed(Store::Memories);
    return clearRecords(m_database, Store::Memories);
}
Result<void> StorageService::saveAuditEntry(const Json& entry) { return put(Store::HmemAudit, entry); }
Result<Records> StorageService::getAuditEntries() { return newestFirst(Store::HmemAudit); }

Result<int64_t> StorageService::countAuditEntries()
{
    auto statement = m_database.prepare("SELECT COUNT(*) FROM " + quotedTable(Store::HmemAudit));
    if (statement.has_error())
        return statement.error();
    auto row = statement->step();
    if (row.has_error())
        return row.error();
    return *row ? std::stoll(statement->columnText(0)) : 0;
}

Result<int> StorageService::pruneAuditEntries(int64_t keep)
{
    // One statement, sorted inside the database: the ledger prunes after its writes, so this stays cheap.
    // A damaged entry (no readable time) goes first; equal times go in key order.
    auto stored = countAuditEntries();
    if (stored.has_error())
        return stored.error();
    // Returns before the counter moves, so a prune with nothing to do does not make readers
    // reload.
    if (*stored <= keep)
        return 0;
    const std::string table = quotedTable(Store::HmemAudit);
    // With 10 entries and `keep` 7, the limit is 10 - 7 = 3 and the three oldest go; a `keep` of
    // -1 is raised to 0 and all 10 go. The outer `max` matters because SQLite reads a negative
    // LIMIT as no limit. The CASE keeps `json_extract` away from malformed text, which would fail
    // the statement, and gives NULL instead, which sorts first.
    auto statement = m_database.prepare(
        "DELETE FROM " + table + " WHERE k IN (SELECT k FROM " + table +
        " ORDER BY CASE WHEN json_valid(v) THEN json_extract(v, '$.timestamp') END, k"
        " LIMIT max(0, (SELECT COUNT(*) FROM " + table + ") - " + std::to_string(std::max<int64_t>(keep, 0)) + "))");
    if (statement.has_error())
        return statement.error();
    changed(Store::HmemAudit);
    if (auto done = statement->run(); done.has_error())
        return done.error();
    return statement->changes();
}

Result<void> StorageService::saveConflict(const Json& record) { return put(Store::HmemConflicts, record); }
Result<void> StorageService::saveConflicts(const Records& records)
{
    // Each put raises the counter by itself, so a batch that fails halfway still moves it. An
    // empty list commits without writing.
    return inTransaction(m_database, [&]() -> Result<void> {
        for (const auto& record : records)
            if (auto saved = put(Store::HmemConflicts, record); saved.has_error())
                return saved;
        return {};
    });
}
Result<Records> StorageService::getConflicts() { return listRecords(m_database, Store::HmemConflicts); }
Result<void> StorageService::deleteConflict(const Json& id) { return remove(Store::HmemConflicts, id); }

// ---------------------------------------------------------------- chunked runs

Result<void> StorageService::bumpStatsInTransaction(const Json& run)
{
    // Reads, adds and writes back, so it must run inside the caller's transaction, together with
    // the put of the run it counts.
    auto stats = readStats(m_database);
    if (stats.has_error())
        return stats.error();
    return writeStats(m_database, addRunToStats(std::move(*stats), run));
}

Result<void> StorageService::recomputeStatsInTransaction()
{
    // Reads on the connection that holds the open transaction, so a run removed just before is
    // already missing from the figures.
    auto figures = storedRunFigures(m_database);
    if (figures.has_error())
        return figures.error();
    return writeStats(m_database, statsFromFigures(*figures));
}

Result<void> StorageService::saveMarkovianRun(const Json& run)
{
    // If the statistics cannot be written, the put is not committed either, so the history and its
    // totals stay in step.
    return inTransaction(m_database, [&]() -> Result<void> {
        if (auto saved = put(Store::MarkovianHistory, run); saved.has_error())
            return saved;
        return bumpStatsInTransaction(run);
    });
}

Result<MaybeRecord> StorageService::getMarkovianRun(const Json& id)
{
    return getRecord(m_database, Store::MarkovianHistory, id);
}

Result<Records> StorageService::getMarkovianRuns() { return newestFirst(Store::MarkovianHistory); }

Result<void> StorageService::deleteMarkovianRun(const Json& id)
{
    // The removal must come first; rebuilt earlier, the statistics would still count the run.
    return inTransaction(m_database, [&]() -> Result<void> {
        if (auto removed = remove(Store::MarkovianHistory, id); removed.has_error())
            return removed;
        return recomputeStatsInTransaction();
    });
}

Result<bool> StorageService::deleteMarkovianRunOver(const Json& id, const std::vector<RunFigures>& rest, uint64_t readAt)
{
    // If `rest` was read at 12 and the counter is now 13, a run saved in between may be missing
    // from it. The test has to precede `remove`, which raises the same counter.
    if (revision(Store::MarkovianHistory) != readAt)
        return false;
    auto deleted = inTransaction(m_database, [&]() -> Result<void> {
        if (auto removed = remove(Store::MarkovianHistory, id); removed.has_error())
            return removed;
        // `rest` is used as given and nothing here filters it, so the caller must already have
        // left out the run being deleted.
        return writeStats(m_database, statsFromFigures(rest));
    });
    // An error and `false` mean different things: after `false` the caller reads the figures
    // again, while an error ends the attempt.
    if (deleted.has_error())
        return deleted.error();
    return true;
}

Result<void> StorageService::clearMarkovianHistory()
{
    changed(Store::MarkovianHistory);
    return inTransaction(m_database, [&]() -> Result<void> {
        if (auto cleared = clearRecords(m_database, Store::MarkovianHistory); cleared.has_error())
            return cleared;
        // With no runs left there is nothing to rebuild from, so the key is removed directly.
        return removeKv(m_database, MARKOVIAN_STATS_KEY);
    });
}

MarkovianCumulativeStats StorageService::getCumulativeStats()
{
    // An unusable database gives the defaults without a warning, which would otherwise be logged
    // at each call.
    if (m_database.failure())
        return {};
    auto stats = readStats(m_database);
    if (stats.has_error()) {
        log::warn("[storageService]", "Chunked-run statistics read as defaults: {}", stats.error().message);
        return {};
    }
    return std::move(*stats);
}

Result<void> StorageService::bumpMarkovianStats(const Json& run)
{
    // The history's counter does not move here: the statistics are a `kv` entry, not a record of
    // that store.
    return inTransaction(m_database, [&] { return bumpStatsInTransaction(run); });
}

Result<void> StorageService::recomputeMarkovianStats()
{
    return inTransaction(m_database, [&] { return recomputeStatsInTransaction(); });
}

// ---------------------------------------------------------------- schedules, missions, projects

Result<void> StorageService::saveSchedule(const Json& record) { return put(Store::ZorneSchedules, record); }
Result<Records> StorageService::getSchedules() { return listRecords(m_database, Store::ZorneSchedules); }

Result<MaybeRecord> StorageService::getSchedule(const Json& scheduleId)
{
    return getRecord(m_database, Store::ZorneSchedules, scheduleId);
}

Result<void> StorageService::deleteSchedule(const Json& scheduleId) { return remove(Store::ZorneSchedules, scheduleId); }
Result<void> StorageService::saveMission(const Json& record) { return put(Store::Missions, record); }
Result<Records> StorageService::getMissions() { return listRecords(m_database, Store::Missions); }
Result<MaybeRecord> StorageService::getMission(const Json& id) { return getRecord(m_database, Store::Missions, id); }
Result<void> StorageService::deleteMission(const Json& id) { return remove(Store::Missions, id); }
Result<void> StorageService::saveProject(const Json& record) { return put(Store::Projects, record); }
Result<Records> StorageService::getProjects() { return listRecords(m_database, Store::Projects); }

// ---------------------------------------------------------------- workspace import

Result<void> StorageService::importAll(const Json& bundle)
{
    if (!bundle.is_object())
        return makeError("bad_request", "The workspace to import must be an object");
    // The shape of each list is checked before the transaction opens, so a malformed bundle is
    // refused without a write. A missing or null list is allowed and skipped below.
    for (const auto& [list, _] : IMPORT_LISTS) {
        auto it = bundle.find(list);
        if (it != bundle.end() && !it->is_null() && !it->is_array())
            return makeError("bad_request", std::string("The workspace's `") + list + "` must be a list");
    }
    auto imported = inTransaction(m_database, [&]() -> Result<void> {
        for (const auto& [list, store] : IMPORT_LISTS) {
            auto it = bundle.find(list);
            if (it == bundle.end() || it->is_null())
                continue;
            for (std::size_t i = 0; i < it->size(); ++i) {
                // This is a plain `put` without a revision check, so an imported record replaces
                // the stored one whichever is newer. The index in the message counts from 0: a
                // failure at the third artifact reads `artifacts[2]`.
                if (auto saved = put(store, (*it)[i]); saved.has_error())
                    return makeError(saved.error().code,
                        "Import failed at " + std::string(list) + "[" + std::to_string(i) + "]: " + saved.error().message);
            }
        }
        return {};
    });
    // One null after the commit stands for all the imported runs, instead of one call for each.
    if (imported.has_value() && carriesAny(bundle, "runs"))
        tellRunsChanged(Json(nullptr));
    if (imported.has_value() && carriesAny(bundle, "artifacts"))
        tell(m_artifactListeners, Json(nullptr));
    return imported;
}

Result<void> StorageService::removeImported(const Json& keys)
{
    if (!keys.is_object())
        return makeError("bad_request", "The keys to remove must be an object");
    auto removed = inTransaction(m_database, [&]() -> Result<void> {
        for (const auto& [list, store] : IMPORT_LISTS) {
            auto it = keys.find(list);
            // Unlike in `importAll`, a value that is not a list is skipped here rather than
            // refused.
            if (it == keys.end() || !it->is_array())
                continue;
            for (const Json& key : *it)
                if (auto gone = remove(store, key); gone.has_error())
                    return gone;
        }
        return {};
    });
    // `carriesAny` looks at the keys asked for, not at what was deleted, so listeners are told
    // even when none of the keys had a record.
    if (removed.has_value() && carriesAny(keys, "runs"))
        tellRunsChanged(Json(nullptr));
    if (removed.has_value() && carriesAny(keys, "artifacts"))
        tell(m_artifactListeners, Json(nullptr));
    return removed;
}

} // namespace zornes::storage
