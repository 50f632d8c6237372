#include "core/runs/snapshot_writer.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/slice_watchdog.hpp"
#include "core/runs/run_snapshot.hpp"
#include "core/runs/value_or_throw.hpp"

#include <boost/asio/co_spawn.hpp>

namespace zornes::runs {

namespace asio = boost::asio;
using storage::Store;

namespace {

constexpr const char* RUN_SNAPSHOTS_LOG = "[runSnapshots]";

/// One snapshot asked for: the plan as converted at its revision and the recorded tasks, its rows without
/// their prompts, which the encoder takes from the plan.
struct SnapshotRequest {
    std::shared_ptr<const Json> plan;
    RecordedTasks recorded;
    int64_t now = 0;
};

/// What the encoder makes of a snapshot: the text to write and the record it holds.
struct EncodedSnapshot {
    storage::EncodedRecord text;
    std::shared_ptr<const RunRecord> record;
};

/// The record as stored with the snapshot applied, and its text. Runs on the encoder: the copies of the
/// plan and of every task's description, megabytes in a large run, are made there.
Result<EncodedSnapshot> encodeSnapshot(const RunRecord& stored, const SnapshotRequest& request,
                                       const std::string& prompt)
{
    auto record = std::make_shared<RunRecord>(stored);
    record->plan = *request.plan;
    RecordedTasks recorded = request.recorded;
    fillTaskPrompts(recorded.tasks, *request.plan);
    applySnapshotTasks(*record, std::move(recorded), prompt, request.now);
    auto text = storage::encodeRecord(Store::Runs, toJson(*record));
    if (text.has_error())
        return text.error();
    record->revision = text->madeFrom + 1;
    return EncodedSnapshot{std::move(*text), std::move(record)};
}

} // namespace

struct RunSnapshots::State {
    std::string runId;
    std::string prompt;
    /// The record as last read or written; it stands for the stored one while the run's change count is
    /// `takenAt`. Shared with the encoder, so never changed: a snapshot makes a new one.
    std::shared_ptr<const RunRecord> record;
    std::optional<uint64_t> takenAt;
    /// The writer's counts, from the first snapshot asked for; until then every read goes to the storage.
    std::shared_ptr<const RunChangeCounts> changes;
    /// The latest plan conversion and its revision.
    std::shared_ptr<const Json> plan;
    uint64_t planRevision = 0;
    /// The latest snapshot asked for, kept so that it can be taken again over a record read anew.
    std::optional<SnapshotRequest> request;
    /// A snapshot was asked for since the last one was taken.
    bool pending = false;
    /// `drain` runs.
    bool draining = false;
    /// Moves when the snapshots stop (the run ends, or its `RunSnapshots` goes): a text encoded before is
    /// not written.
    uint64_t generation = 0;

    /// The record the snapshot asked for is taken on (read again when another write reached the runs);
    /// nothing when no record is stored.
    std::shared_ptr<const RunRecord> take(storage::StorageService& storage)
    {
        if (!record || !unchanged()) {
            auto read = readRunRecord(storage, runId, RUN_SNAPSHOTS_LOG);
            record = read ? std::make_shared<const RunRecord>(std::move(*read)) : nullptr;
        }
        takenAt = count();
        return record;
    }

    /// The run's change count now, if it is known.
    std::optional<uint64_t> count() const { return changes ? changes->of(runId) : std::nullopt; }
    /// No write reached the run's record since `takenAt`.
    bool unchanged() const { return takenAt && count() == takenAt; }

    /// The record kept here while it stands for the stored one, else as stored.
    std::optional<RunRecord> current(storage::StorageService& storage, const std::string& id,
                                     const char* logPrefix) const
    {
        if (record && runId == id && unchanged())
            return *record;
        return readRunRecord(storage, id, logPrefix);
    }
};

SnapshotWriter::SnapshotWriter(storage::StorageService& storage, asio::any_io_executor core,
                               core::WorkerPool& encoder)
    : m_storage(storage), m_core(std::move(core)), m_encoder(encoder), m_open(std::make_shared<bool>(true)),
      m_changes(std::make_shared<RunChangeCounts>())
{
    m_subscription = storage::StorageSubscription(
        m_storage.onRunsChanged([changes = m_changes](const Json& key) { changes->told(key); }));
}

SnapshotWriter::~SnapshotWriter()
{
    *m_open = false;
    m_subscription.stop();
    m_changes->close();
}

std::optional<uint64_t> RunChangeCounts::of(const std::string& runId) const
{
    if (!m_open)
        return std::nullopt;
    auto found = m_runs.find(runId);
    return m_all + (found == m_runs.end() ? 0 : found->second);
}

void RunChangeCounts::told(const Json& key)
{
    if (key.is_null())
        ++m_all;
    else
        ++m_runs[key.is_string() ? key.get<std::string>() : key.dump()];
}

RunSnapshots::RunSnapshots() : m_state(std::make_shared<State>()) {}

RunSnapshots::~RunSnapshots()
{
    stop();
    m_state->record.reset();
}

void RunSnapshots::persist(SnapshotWriter& writer, const std::string& runId, const engine::Plan& plan,
                           uint64_t planRevision, const engine::TaskStateMap& states,
                           const engine::Blackboard& blackboard, const std::string& prompt, int64_t now,
                           std::shared_ptr<const Json> converted)
{
    State& state = *m_state;
    try {
        if (!state.plan || planRevision == 0 || planRevision != state.planRevision)
            state.plan = converted ? std::move(converted) : std::make_shared<const Json>(engine::toJson(plan));
        state.planRevision = planRevision;
        // Each row's creation time is the record's, set when the snapshot is taken on it; its prompt is the
        // plan's, set by the encoder.
        state.request = SnapshotRequest{
            state.plan, buildRecordedTasks(plan, states, blackboard, RecordingPoint::Snapshot, 0, TaskPrompts::LeftOut), now};
    } catch (const std::exception& e) {
        log::error(RUN_SNAPSHOTS_LOG, "snapshot of run {} failed: {}", runId, e.what());
        return;
    }
    if (state.runId != runId || state.changes != writer.m_changes) {
        state.record.reset();
        state.changes = writer.m_changes;
    }
    state.runId = runId;
    state.prompt = prompt;
    state.pending = true;
    if (state.draining)
        return;
    state.draining = true;
    asio::co_spawn(writer.m_core, drain(m_state, &writer.m_storage, &writer.m_encoder, writer.m_open),
                   [state = m_state, runId](std::exception_ptr failure) {
                       if (!failure)
                           return;
                       state->draining = false;
                       log::error(RUN_SNAPSHOTS_LOG, "writing the snapshots of run {} stopped", runId);
                   });
}

asio::awaitable<void> RunSnapshots::drain(std::shared_ptr<State> state, storage::StorageService* storage,
                                          core::WorkerPool* encoder, std::shared_ptr<const bool> open)
{
    while (*open && state->pending) {
        state->pending = false;
        const uint64_t generation = state->generation;
        std::optional<Result<EncodedSnapshot>> encoded;
        try {
            std::shared_ptr<const RunRecord> stored = state->take(*storage);
            if (!stored)
                continue;
            auto encoding = encoder->run([stored, request = *state->request, prompt = state->prompt] {
                return encodeSnapshot(*stored, request, prompt);
            });
            encoded = co_await std::move(encoding);
        } catch (const std::exception& e) {
            log::error(RUN_SNAPSHOTS_LOG, "snapshot of run {} failed: {}", state->runId, e.what());
        }
        // The writer, and with it the storage, may be gone; the run's end or its snapshots' may have come.
        if (!*open)
            co_return;
        if (generation != state->generation)
            continue;
        if (!encoded || encoded->has_error()) {
            if (encoded)
                log::error(RUN_SNAPSHOTS_LOG, "snapshot of run {} failed: {}", state->runId, encoded->error().message);
            state->record.reset();
            continue;
        }
        // Another write reached the run since the snapshot was taken: it is taken again over that.
        if (!state->unchanged()) {
            state->pending = true;
            continue;
        }
        auto saved = [&] {
            core::watchdog::SliceLabel named("snapshot", "write");
            return storage->saveRun((*encoded)->text);
        }();
        if (saved.has_error() && storage::staleRevisionOf(saved.error())) {
            // Written meanwhile over another revision: the snapshot is taken again over what is stored now.
            state->record.reset();
            state->pending = true;
        } else if (saved.has_error()) {
            log::error(RUN_SNAPSHOTS_LOG, "writing run {} failed: {}", state->runId, saved.error().message);
            state->record.reset();
        } else {
            state->record = std::move((*encoded)->record);
        }
        state->takenAt = state->count();
    }
    state->draining = false;
}

void RunSnapshots::stop()
{
    State& state = *m_state;
    ++state.generation;
    state.pending = false;
    state.request.reset();
}

std::optional<RunRecord> RunSnapshots::takeLastSnapshot(storage::StorageService& storage, const std::string& runId,
                                                        const engine::Plan& plan, const engine::TaskStateMap& states,
                                                        const engine::Blackboard& blackboard,
                                                        const std::string& prompt, int64_t now, const char* logPrefix)
{
    State& state = *m_state;
    std::optional<RunRecord> record = state.current(storage, runId, logPrefix);
    stop();
    state.record.reset();
    if (record)
        applySnapshotTasks(*record, buildRecordedTasks(plan, states, blackboard, RecordingPoint::Snapshot, 0), prompt, now);
    return record;
}

void RunSnapshots::saveFinal(storage::StorageService& storage, RunRecord record)
{
    auto text = storage::encodeRecord(Store::Runs, toJson(record));
    saveFinal(storage, std::move(record), std::move(text));
}

asio::awaitable<Result<storage::EncodedRecord>> RunSnapshots::encodeFinal(core::WorkerPool& encoder,
                                                                         const RunRecord& record)
{
    auto encoding = encoder.run([&record] { return storage::encodeRecord(Store::Runs, toJson(record)); });
    Result<storage::EncodedRecord> text = co_await std::move(encoding);
    co_return text;
}

void RunSnapshots::saveFinal(storage::StorageService& storage, RunRecord record, Result<storage::EncodedRecord> text)
{
    State& state = *m_state;
    stop();
    state.record.reset();
    auto saved = text.has_error() ? Result<int64_t>(text.error()) : storage.saveRun(*text);
    if (saved.has_error() && storage::staleRevisionOf(saved.error())) {
        // Written meanwhile: the run's end lands over what is stored now, keeping what others own.
        if (auto current = readRunRecord(storage, record.id, RUN_SNAPSHOTS_LOG)) {
            record = runFieldsOver(record, std::move(*current));
            saved = storage.saveRun(toJson(record));
        }
    }
    record.revision = valueOrThrow(std::move(saved));
    state.runId = record.id;
    state.record = std::make_shared<const RunRecord>(std::move(record));
    state.takenAt = state.count();
}

std::optional<RunRecord> RunSnapshots::latest(storage::StorageService& storage, const std::string& runId,
                                              const char* logPrefix) const
{
    return m_state->current(storage, runId, logPrefix);
}

} // namespace zornes::runs
