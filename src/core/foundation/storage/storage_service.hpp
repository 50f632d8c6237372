#pragma once
// `StorageService`: the one persistence service of the core, over the SQLite
// file "zornes-db.sqlite" in the data folder. It owns the file, its version
// and its nine record stores, and the `kv` table of small settings beside
// them. It opens the file once, at construction; a file that cannot be opened,
// is damaged or is newer than this build is left untouched, and then every
// method fails with that error (code "storage_unavailable", naming the file).
// It does not own what the records contain: their owners do.
//
// A file that opened read-only, or whose writes fail, stays readable: every
// write then fails with one error naming the file and the reason (code
// "storage_unwritable") and changes nothing, and a run record that could not
// be saved over a stored run is read in its place for the rest of the process.
//
// Runs and artifacts are records that several writers touch: the run in
// flight, the person in the viewer, a task operation, a refine. Each write of
// one names the revision it was made from (`revision`, record_revision.hpp)
// and is refused with "stale_revision", carrying the stored revision as data,
// when the stored record moved past it; the writer then reads the record
// again and decides in one place whether it merges or gives up. Who owns what:
// - an artifact's `content` and `version` belong to whoever saved them last
//   on purpose: the run while it streams and stores its result, the person
//   once they save an edit, a refine or a new version; `metadata.pinned` and
//   `metadata.retried` are the person's; `type` and the other metadata the
//   run stamps (fitness, judge, usage, models, generation) are the run's;
//   `id`, `name`, `createdAt`, `prompt` and `score` are set by the first write;
// - a run's `plan`, `taskStates`, `tasks`, `status` (until final) and its end
//   (`forageTrace`, `cost`, `telemetry`) are the run's while it executes;
//   `name`, `uiState` and the schedule's fields are the screen's;
// - `revision` is this service's: it sets it at every write.
//
// The write-ahead log is copied into the file on a worker (log_checkpointer.hpp),
// never inside the core thread's commits, which would wait on the disk.
//
// Every method is synchronous and runs on the core thread, so each is atomic
// with respect to every other core coroutine. A put replaces the record with
// the same key, a get of a missing key gives nothing, a delete of a missing
// key succeeds, a list comes in key order. The chunked-run statistics are
// written in the same transaction as the change of runs that causes them.
// Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/storage/encoded_record.hpp"
#include "core/foundation/storage/log_checkpointer.hpp"
#include "core/foundation/storage/markovian_stats.hpp"
#include "core/foundation/storage/record_revision.hpp"
#include "core/foundation/storage/sqlite_database.hpp"
#include "core/foundation/storage/store_catalog.hpp"
#include "core/foundation/storage/stored_text.hpp"
#include "core/foundation/storage/unsaved_records.hpp"
#include "core/foundation/worker_pool.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zornes::storage {

using Records = std::vector<Json>;
using MaybeRecord = std::optional<Json>;

/// Told the key of a run whose stored form changed, or null when an import may have changed many.
using RunsChangedListener = std::function<void(const Json& key)>;

class StorageService {
public:
    /// Opens (creating, upgrading) `zornes-db.sqlite` in `dataDirectory`; `ReadOnly` only reads it. The log's
    /// checkpoints run on `checkpointWorker`, which must outlive the service, else on a worker of its own.
    explicit StorageService(const std::filesystem::path& dataDirectory, OpenMode mode = OpenMode::ReadWrite,
                            core::WorkerPool* checkpointWorker = nullptr);

    const std::filesystem::path& databasePath() const { return m_database.path(); }
    /// The file a worker reads (`StoreReader`); the database's failure when it is unusable, so that no worker
    /// reads a file this service refused.
    Result<std::filesystem::path> fileToRead() const;
    /// Why the database is unusable, if it is.
    const std::optional<Error>& failure() const { return m_database.failure(); }
    /// Why nothing can be saved, if so; reads still work.
    const std::optional<Error>& writeFailure() const { return m_database.writeFailure(); }
    /// The connection, shared with the `kv` store of the same file.
    SqliteDatabase& database() { return m_database; }
    /// A count that grows with every write this service makes to the store, so a reader holding
    /// records in memory can tell whether anything else changed them since (a rolled-back write counts too).
    uint64_t revision(Store store) const { return m_revisions[static_cast<std::size_t>(store)]; }

    // Runs and artifacts
    /// Saves a run made from its `revision`; gives the revision it now has, or refuses a stale one.
    Result<int64_t> saveRun(const Json& record);
    /// `saveRun` of a run already encoded (`encodeRecord(Store::Runs, …)`), with the same revision check,
    /// unsaved record and listeners.
    Result<int64_t> saveRun(const EncodedRecord& record);
    Result<MaybeRecord> getRun(const Json& id);
    /// The run as `getRun` reads it, left for `parseStoredRecord` to parse on another thread.
    Result<std::optional<StoredRecord>> getStoredRun(const Json& id);
    /// What a worker needs to read the run from the file as `getStoredRun` reads it (`StoreReader::run`); the
    /// database's failure when it is unusable, so that no worker reads a file this service refused.
    Result<RunToRead> runToRead(const Json& id) const;
    /// Whether memory holds any run over the file's (its save failed because the file turned unwritable).
    bool holdsUnsavedRuns() const { return !m_unsavedRuns.empty(); }
    Result<Records> getRuns();
    /// The runs as `getRuns` reads them, in key order, left for `parseStoredRecord` to parse on another thread.
    Result<std::vector<StoredRecord>> getStoredRuns();
    /// Deletes the run and every artifact of it, all or nothing; gives the number of artifacts deleted.
    Result<int> deleteRun(const Json& id);
    /// Saves an artifact made from its `revision`; gives the revision it now has, or refuses a stale one.
    Result<int64_t> saveArtifact(const Json& record);
    Result<MaybeRecord> getArtifact(const Json& id);
    /// The stored text of the artifact `getArtifact` reads, for `parseStoredText` on another thread.
    Result<std::optional<std::string>> getArtifactText(const Json& id);
    Result<void> deleteArtifact(const Json& id);
    Result<Records> getAllArtifacts();
    /// Every artifact whose `metadata.runId` is `runId`, in key order.
    Result<Records> getArtifactsByRun(const std::string& runId);
    /// The stored texts of the artifacts `getArtifactsByRun` reads, for `parseStoredText` on another thread.
    Result<std::vector<std::string>> getArtifactTextsByRun(const std::string& runId);
    /// Tells `listener` the key of every artifact saved or deleted through this service, {"runId": id} after a
    /// run's deletion took that run's artifacts, and null after an import or its removal that carried artifacts.
    /// A failed write changes nothing and is not told. Call the result to stop.
    std::function<void()> onArtifactsChanged(RunsChangedListener listener);
    /// Tells `listener` after every change of what `getRun` answers (a save, a save kept unsaved over a
    /// stored run, a delete) and after an import that carried runs. Call the result to stop.
    std::function<void()> onRunsChanged(RunsChangedListener listener);

    // Memory
    Result<void> saveMemory(const Json& record);
    Result<Records> getMemories();
    Result<void> deleteMemory(const Json& id);
    Result<void> clearMemories();
    Result<void> saveAuditEntry(const Json& entry);
    /// Every audit entry, newest first by `timestamp`.
    Result<Records> getAuditEntries();
    /// How many audit entries are stored.
    Result<int64_t> countAuditEntries();
    /// Deletes the oldest entries beyond `keep`; gives the number deleted.
    Result<int> pruneAuditEntries(int64_t keep);
    Result<void> saveConflict(const Json& record);
    /// Saves every conflict in one transaction: all or nothing.
    Result<void> saveConflicts(const Records& records);
    Result<Records> getConflicts();
    Result<void> deleteConflict(const Json& id);

    // Chunked runs
    /// Puts the run and adds it to the statistics, in one transaction. Runs leave the history only
    /// through `deleteMarkovianRun` and `clearMarkovianHistory`.
    Result<void> saveMarkovianRun(const Json& run);
    Result<MaybeRecord> getMarkovianRun(const Json& id);
    /// Every chunked run, newest first by `timestamp`.
    Result<Records> getMarkovianRuns();
    /// Deletes the run and rebuilds the statistics, in one transaction; the rebuild reads only each run's
    /// figures, inside the database.
    Result<void> deleteMarkovianRun(const Json& id);
    /// `deleteMarkovianRun` with the statistics rebuilt from `rest`: the figures of every other run, read on
    /// another connection (`storedRunFigures`) after the store stood at `readAt` (`revision`). Changes nothing
    /// and answers false when the store moved since, as `rest` may then miss a run saved meanwhile.
    Result<bool> deleteMarkovianRunOver(const Json& id, const std::vector<RunFigures>& rest, uint64_t readAt);
    /// Empties the store and removes the statistics, in one transaction.
    Result<void> clearMarkovianHistory();
    /// The stored statistics over the defaults; the defaults when they cannot be read.
    MarkovianCumulativeStats getCumulativeStats();
    Result<void> bumpMarkovianStats(const Json& run);
    Result<void> recomputeMarkovianStats();

    // Schedules and missions
    Result<void> saveSchedule(const Json& record);
    Result<Records> getSchedules();
    Result<MaybeRecord> getSchedule(const Json& scheduleId);
    Result<void> deleteSchedule(const Json& scheduleId);
    Result<void> saveMission(const Json& record);
    Result<Records> getMissions();
    Result<MaybeRecord> getMission(const Json& id);
    Result<void> deleteMission(const Json& id);

    // Projects (kept, no caller)
    Result<void> saveProject(const Json& record);
    Result<Records> getProjects();

    /// Puts every record of the bundle's lists into their stores in one transaction;
    /// nothing is cleared first, and one failed put leaves nothing written.
    Result<void> importAll(const Json& bundle);
    /// Deletes the records whose keys the bundle's lists hold (lists of keys, named as for `importAll`),
    /// in one transaction: what undoes an import written in parts.
    Result<void> removeImported(const Json& keys);

private:
    Result<void> put(Store store, const Json& record);
    /// Writes an encoded record of a revisioned store unless the stored one moved past its `madeFrom`.
    Result<int64_t> putRevised(const EncodedRecord& record);
    /// What follows a put of a run under `key`: the unsaved record (`record()`, made only then) and the listeners.
    Result<int64_t> settleRunPut(const Json& key, Result<int64_t> saved, const std::function<Json()>& record);
    Result<void> remove(Store store, const Json& key);
    Result<Records> newestFirst(Store store);
    Result<void> bumpStatsInTransaction(const Json& run);
    Result<void> recomputeStatsInTransaction();
    void tellRunsChanged(const Json& key);
    static void tell(const std::map<int, RunsChangedListener>& listeners, const Json& key);

    void changed(Store store) { ++m_revisions[static_cast<std::size_t>(store)]; }

    SqliteDatabase m_database;
    /// The checkpoints' worker when none was given.
    std::unique_ptr<core::WorkerPool> m_ownCheckpointWorker;
    std::optional<LogCheckpointer> m_checkpointer;
    UnsavedRecords m_unsavedRuns;
    std::map<int, RunsChangedListener> m_runListeners;
    std::map<int, RunsChangedListener> m_artifactListeners;
    int m_nextRunListener = 0;
    std::array<uint64_t, STORES.size()> m_revisions{};
};

} // namespace zornes::storage
