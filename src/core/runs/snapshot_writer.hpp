#pragma once
// `RunSnapshots`: the snapshots of one running run and its final record, and
// `SnapshotWriter`, the worker that turns them into stored text. The record a
// run's snapshots are taken on is kept in memory and stands for the stored
// one while no other write reached it. The core thread takes a
// snapshot's recorded tasks (each task's state found through an index, its
// description left out); the writer's worker applies it to a copy of the
// kept record with the plan, takes each task's prompt from the plan, and
// encodes the text, which the core thread writes; the copy becomes the kept
// record. So the core copies no task description. One snapshot of a run is encoded at a
// time: those asked for meanwhile collapse into one, taken as soon as the one
// in flight is written. A text is written only when no other write reached
// the run's record since its snapshot was taken (the writer hears every
// change of the stored runs, by run; a write to another run leaves the kept
// record standing); else the record is read again
// and the snapshot taken anew, so nothing written meanwhile is lost and a
// final status stays. The run's end drops every snapshot still pending, so
// none lands over what the end writes; its last snapshot is taken in memory
// under its final record, so the end writes the record once. Core thread
// only, but the encoding.
//
// Where the write of a text runs: on the core thread, through the storage's
// one connection, as one statement and its commit. It reads no stored text
// (the revision it checks has a column of its own) and SQLite takes the text
// in place, uncopied; the copy of the write-ahead log into the file, which
// waits on the disk, runs on the storage's checkpoint worker. The write is not given
// to a pool connection of its own: SQLite lets one connection write at a
// time, so every other write of the core would then wait, blocking, for it.

#include "core/engine/run_types.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/storage/storage_subscription.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/runs/run_records.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace zornes::runs {

/// How often each run's stored record changed, as the storage service tells it while the writer lives.
class RunChangeCounts {
public:
    /// The count of the run, which moves at every change of its record (and at an import); nothing once
    /// changes are no longer heard, so that a caller reads the record again.
    std::optional<uint64_t> of(const std::string& runId) const;
    /// A change of the run under `key`, or of any run for null.
    void told(const Json& key);
    void close() { m_open = false; }

private:
    bool m_open = true;
    uint64_t m_all = 0;
    std::unordered_map<std::string, uint64_t> m_runs;
};

/// Encodes the snapshots of every run on `encoder` and writes them to `storage` on the `core` executor.
/// A snapshot that comes back from the encoder after the writer was destroyed is dropped before it touches
/// the storage; the encoder is destroyed after the writer, which waits for the encoding under way.
class SnapshotWriter {
public:
    SnapshotWriter(storage::StorageService& storage, boost::asio::any_io_executor core, core::WorkerPool& encoder);
    ~SnapshotWriter();

    SnapshotWriter(const SnapshotWriter&) = delete;
    SnapshotWriter& operator=(const SnapshotWriter&) = delete;

private:
    friend class RunSnapshots;

    storage::StorageService& m_storage;
    boost::asio::any_io_executor m_core;
    core::WorkerPool& m_encoder;
    /// False once the writer is destroyed.
    std::shared_ptr<bool> m_open;
    /// Shared with the snapshots written here, which outlive the writer.
    std::shared_ptr<RunChangeCounts> m_changes;
    storage::StorageSubscription m_subscription;
};

class RunSnapshots {
public:
    RunSnapshots();
    /// A snapshot still on the worker is dropped when it comes back.
    ~RunSnapshots();

    RunSnapshots(const RunSnapshots&) = delete;
    RunSnapshots& operator=(const RunSnapshots&) = delete;

    /// Asks for a snapshot of the run's tasks now; it is written once the writer is free. The plan is
    /// taken again only when its revision moved (a revision of 0 always takes it): `converted`, the caller's
    /// `toJson(plan)` when it holds one (the live view's), else converted here. Failures are logged.
    void persist(SnapshotWriter& writer, const std::string& runId, const engine::Plan& plan, uint64_t planRevision,
                 const engine::TaskStateMap& states, const engine::Blackboard& blackboard, const std::string& prompt,
                 int64_t now, std::shared_ptr<const Json> converted = nullptr);
    /// Drops every snapshot asked for and not yet written: none lands after this.
    void stop();
    /// Stops, and gives the last snapshot applied to the record kept here (else to the stored one), in
    /// memory and without the plan, which the final record sets: what the final record is made from.
    /// Nothing when no record is stored.
    std::optional<RunRecord> takeLastSnapshot(storage::StorageService& storage, const std::string& runId,
                                              const engine::Plan& plan, const engine::TaskStateMap& states,
                                              const engine::Blackboard& blackboard, const std::string& prompt,
                                              int64_t now, const char* logPrefix);
    /// Stops, saves the run's final record and keeps it as the written one; throws when the save failed.
    void saveFinal(storage::StorageService& storage, RunRecord record);
    /// `saveFinal` with the record's text already made (`encodeFinal`); a text made over a revision that
    /// another write moved meanwhile is not written: the record is then saved over what is stored.
    void saveFinal(storage::StorageService& storage, RunRecord record, Result<storage::EncodedRecord> text);
    /// The final record's text, `encodeRecord(Store::Runs, toJson(record))`, made on `encoder`; nothing else
    /// may change the record until it is given.
    static boost::asio::awaitable<Result<storage::EncodedRecord>> encodeFinal(core::WorkerPool& encoder,
                                                                             const RunRecord& record);
    /// The record as last written here while no other write reached it, else as stored
    /// (read failures logged under `logPrefix`).
    std::optional<RunRecord> latest(storage::StorageService& storage, const std::string& runId,
                                    const char* logPrefix) const;

private:
    struct State;

    /// Takes, encodes and writes the snapshots asked for until none is left.
    static boost::asio::awaitable<void> drain(std::shared_ptr<State> state, storage::StorageService* storage,
                                              core::WorkerPool* encoder, std::shared_ptr<const bool> open);

    std::shared_ptr<State> m_state;
};

} // namespace zornes::runs
