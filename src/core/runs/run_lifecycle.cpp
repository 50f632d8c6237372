// The lifecycle's shared state: the flag and the runs in flight, the progress
// map, the page events, and the interrupted runs found at start.
#include "core/runs/run_lifecycle.hpp"

#include "core/foundation/labelled_executor.hpp"
#include "core/foundation/logger.hpp"
#include "core/runs/progress_entries.hpp"
#include "core/runs/run_snapshot.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace zornes::runs {

namespace {
constexpr const char* RUN_LIFECYCLE_LOG = "[loadData]";
}

RunLifecycle::RunLifecycle(RunLifecycleDeps deps) : m_deps(std::move(deps)) {}

// A stored run that is still executing but absent from `m_runsInFlight` has no driver here, so it
// is closed as cancelled. Runs in flight are skipped, which keeps a live run from being cancelled.
void RunLifecycle::markInterruptedRuns()
{
    auto runs = m_deps.storage.getRuns();
    if (runs.has_error()) {
        log::error(RUN_LIFECYCLE_LOG, "reading the runs failed: {}", runs.error().message);
        return;
    }
    int interrupted = 0;
    for (const Json& stored : *runs) {
        RunRecord record = runRecordFromJson(stored);
        if (!status::isExecuting(record.status) || m_runsInFlight.contains(record.id))
            continue;
        record.status = status::CANCELLED;
        record.updatedAt = m_deps.sources.nowMillis();
        writeRunRecord(m_deps.storage, record, RUN_LIFECYCLE_LOG);
        // The schedule callback may not be installed yet, so the pair waits here until
        // `setScheduledRunEnd` reports it.
        if (record.scheduled_from_id)
            m_interruptedScheduled.emplace_back(*record.scheduled_from_id, record.id);
        ++interrupted;
    }
    // With a count of zero neither branch runs and `m_startupNotice` stays as it was.
    if (interrupted == 1)
        m_startupNotice = "A run was interrupted when the app last closed. Open it from History and use ⟳ Resume to pick "
                          "up where it left off.";
    else if (interrupted > 1)
        m_startupNotice = std::to_string(interrupted) +
                          " runs were interrupted when the app last closed. Open them from History and use ⟳ Resume to "
                          "pick up where they left off.";
}

// Installing a callback replays the interrupted scheduled runs that `markInterruptedRuns`
// collected, each with the status "error". An empty callback returns early and leaves them waiting
// for the next one.
void RunLifecycle::setScheduledRunEnd(ScheduledRunEnd onEnd)
{
    m_scheduledRunEnd = std::move(onEnd);
    if (!m_scheduledRunEnd)
        return;
    for (const auto& [scheduleId, runId] : m_interruptedScheduled)
        m_scheduledRunEnd(scheduleId, "error", runId);
    // Cleared after the replay so that installing another callback does not report the same runs
    // twice.
    m_interruptedScheduled.clear();
}

Json RunLifecycle::state() const
{
    Json progress = Json::object();
    for (const auto& [runId, entry] : m_progress)
        progress[runId] = toJson(entry);
    Json planning = nullptr;
    if (m_planning)
        planning = Json{{"runId", m_planning->runId}, {"waitingOnModel", m_planning->modelWaits > 0}};
    return Json{{"inFlight", m_inFlight},
                {"activeRunId", m_activeRunId.empty() ? Json(nullptr) : Json(m_activeRunId)},
                {"progress", std::move(progress)},
                {"planning", std::move(planning)}};
}

void RunLifecycle::emitPlanning(const std::string& runId)
{
    // Both fields are false when another run, or none, is planning; the `planning &&` below also
    // guards the dereference of an empty `m_planning`.
    const bool planning = m_planning && m_planning->runId == runId;
    m_deps.events.emit("runs.planning", Json{{"runId", runId},
                                             {"planning", planning},
                                             {"waitingOnModel", planning && m_planning->modelWaits > 0}});
}

// Cancels the run if the engine has it active, then deletes it from storage without waiting for
// its driver to finish.
Result<int> RunLifecycle::deleteRun(const std::string& runId)
{
    if (CancelSignal signal = m_deps.engine.activeRun(runId)) {
        // Only a run in flight is marked, because `leaveFlight` is what takes the mark away again.
        if (m_runsInFlight.contains(runId))
            m_deletedRuns.insert(runId);
        signal->cancel("Aborted");
    }
    return m_deps.storage.deleteRun(Json(runId));
}

void RunLifecycle::spawnRun(const char* name, boost::asio::awaitable<void> work)
{
    // Detached means nobody receives the outcome: an exception that escapes `work` is dropped, so
    // `work` has to handle its own failures.
    boost::asio::co_spawn(core::watchdog::labelled(m_deps.executor, "run", name), std::move(work), boost::asio::detached);
}

void RunLifecycle::emitRecord(const RunRecord& record)
{
    m_deps.events.emit("runs.updated", Json{{"runId", record.id}, {"status", record.status}});
}

void RunLifecycle::notice(std::string_view kind, const std::string& text)
{
    m_deps.events.emit("runs.notice", Json{{"kind", kind}, {"text", text}});
}

std::optional<RunProgress> RunLifecycle::progress(const std::string& runId) const
{
    for (const auto& [id, entry] : m_progress)
        if (id == runId)
            return entry;
    return std::nullopt;
}

bool RunLifecycle::abortCurrent()
{
    if (!m_controller)
        return false;
    m_controller->cancel("Aborted");
    return true;
}

// The pointer leads into `m_progress` itself, so use it before entries are added or removed.
RunProgress* RunLifecycle::progressOf(const std::string& runId)
{
    for (auto& [id, entry] : m_progress)
        if (id == runId)
            return &entry;
    return nullptr;
}

// A known run is overwritten in place and keeps its position; a new one is appended.
void RunLifecycle::setProgress(const std::string& runId, RunProgress progress)
{
    if (RunProgress* entry = progressOf(runId))
        *entry = progress;
    else
        m_progress.emplace_back(runId, progress);
    m_deps.events.emit("runs.progress", Json{{"runId", runId}, {"progress", toJson(progress)}});
}

// With two runs in flight, the first to leave finds one remaining and changes nothing; the second
// finds none and resets the flag and active id.
void RunLifecycle::clearFlagWhenIdle()
{
    if (!m_runsInFlight.empty())
        return;
    m_inFlight = false;
    m_activeRunId.clear();
    m_freedMemory.soon();
}

// The run must be erased from `m_runsInFlight` before `clearFlagWhenIdle`, or the last run would
// never count as gone. The progress event follows, so it goes out with the flag already settled.
void RunLifecycle::leaveFlight(const std::string& runId, const std::optional<RunRecord>& record)
{
    RunProgress progress = progressOf(runId) ? *progressOf(runId) : RunProgress{};
    progress.status = status::COMPLETE;
    progress.runStatus = record ? std::optional<std::string>(record->status) : std::nullopt;
    m_runsInFlight.erase(runId);
    // `erase` returns the number removed, so this tests the deletion mark and clears it in one
    // step. A deleted run loses its progress entry and sends no final progress event.
    const bool deleted = m_deletedRuns.erase(runId) > 0;
    m_deps.engine.untrackRun(runId);
    clearFlagWhenIdle();
    if (deleted)
        std::erase_if(m_progress, [&](const auto& entry) { return entry.first == runId; });
    else
        setProgress(runId, progress);
    dropOldestEnded(m_progress, m_runsInFlight, KEPT_ENDED_PROGRESS);
}

// The schedule hears of the end before the page does. Without a record the page is told the run
// was cancelled, and no schedule is notified, since its id comes from the record.
void RunLifecycle::emitRunEnd(const std::string& runId, const std::optional<RunRecord>& record)
{
    if (record && record->scheduled_from_id && m_scheduledRunEnd)
        m_scheduledRunEnd(*record->scheduled_from_id, record->status, runId);
    if (record)
        emitRecord(*record);
    else
        m_deps.events.emit("runs.updated", Json{{"runId", runId}, {"status", status::CANCELLED}});
}

} // namespace zornes::runs
