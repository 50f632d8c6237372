#pragma once
// `RunLifecycle`, the main screen's run lifecycle in the core, with what it is
// built from (`RunLifecycleDeps`) and what a send gives (`SendOutcome`). It owns
// the one-run-in-flight flag, the runs in flight with their cancel sources, the
// retries of tasks of stored runs, the progress map, the interrupted-run notice
// of this start and the run snapshot writer. Its members are defined by what
// they do: the flag, progress, deletion and events in run_lifecycle.cpp, the
// send handler (`handleSend`) in send_handler.cpp, prompt rewriting in
// enhance_prompt.cpp, the run driver (`runZorneJobV3`) in run_driver.cpp, the
// tool execution path (`handleExecutionTask`) in tool_execution.cpp, and
// continuing or evolving a stored run in ops/run_continuation.cpp. It tells the
// page through events: "runs.planning", "runs.live", "runs.artifacts",
// "runs.progress", "runs.updated" and "runs.notice". Core thread only.

#include "core/engine/engine_methods.hpp"
#include "core/foundation/event_bus.hpp"
#include "core/foundation/freed_memory.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/foundation/sources.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/gateway/budget/budget_guard.hpp"
#include "core/gateway/budget/cost_ledger.hpp"
#include "core/gateway/generate/generate_types.hpp"
#include "core/gateway/generate/legacy_tool_client.hpp"
#include "core/gateway/registry/model_registry.hpp"
#include "core/memory/memory_service.hpp"
#include "core/planning/angle_planner.hpp"
#include "core/runs/artifact_records.hpp"
#include "core/runs/ops/stored_run_retries.hpp"
#include "core/runs/run_records.hpp"
#include "core/runs/send_options.hpp"
#include "core/runs/snapshot_writer.hpp"
#include "core/runs/tool_result_content.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zornes::library {
class InsightLedger;
class SkillsService;
} // namespace zornes::library

namespace zornes::missions {
class MissionService;
}

namespace zornes::runs {

/// The core event carrying a mission's record after every save.
inline constexpr const char* MISSION_UPDATED_EVENT = "missions.updated";
/// The core event carrying {runId, artifacts}: the records a running run just stored, as stored.
inline constexpr const char* ARTIFACTS_STORED_EVENT = "runs.artifacts";

/// Told when a run started by a schedule ends: (schedule id, "complete" | "error" | "cancelled", run id).
using ScheduledRunEnd = std::function<void(const std::string& scheduleId, const std::string& status,
                                           const std::string& runId)>;

struct RunLifecycleDeps {
    storage::StorageService& storage;
    KeyValueStore& kv;
    core::EventBus& events;
    engine::EngineHost& engine;
    gateway::ModelRegistry& registry;
    gateway::ModelGateway& gateway;
    gateway::BudgetGuard& budget;
    gateway::CostLedger& ledger;
    Sources sources;
    /// The core thread's executor, on which run snapshots encoded off it are written.
    boost::asio::any_io_executor executor;
    /// Planning's model calls (angles, the task-graph planner), charged to the given scope.
    std::function<planning::GenerateForMode(const gateway::CostScope& scope)> planningModels;
    /// Sentence embeddings for angle de-duplication; empty: lexical similarity.
    planning::SignatureEmbedder embedder;
    /// Stages a composer start's attached files for the runtime's calls of the run, off the core thread;
    /// empty: not staged.
    std::function<boost::asio::awaitable<void>(const std::string& runId, const std::vector<RunAttachment>& files)>
        stageRuntimeAttachments;
    /// Whether research runs can forage the web in this build.
    bool webRetrievalSupported = false;
    /// The skill catalogue (intent-bound instructions, mentions); none: no skills.
    library::SkillsService* skills = nullptr;
    /// The insight ledger (posture bias in, outcomes out); none: no learning.
    library::InsightLedger* insights = nullptr;
    /// Memory retrieval, mining and grooming; none: runs go without memory.
    memory::HmemService* memory = nullptr;
    /// The tool path's fallback when the routed worker cannot run; none: the worker's own failure.
    gateway::LegacyToolClient* legacyTools = nullptr;
    /// Keeps a file the tool path produced and gives its address; none: the file is listed as not saved.
    StoreGeneratedFile storeFile;
};

/// What `handleSend` did: the new run's id, or the refusal or start failure text.
struct SendOutcome {
    std::optional<std::string> runId;
    /// Set when nothing was started.
    std::optional<std::string> rejection;
    /// The rejection is a start failure (after the run id was issued), not a refusal.
    bool startFailed = false;
    /// Cancel was pressed while the plan was made: nothing was started or stored.
    bool cancelled = false;
    /// The failure's own message, without the banner's opening.
    std::string failureMessage;
};

class RunLifecycle {
public:
    explicit RunLifecycle(RunLifecycleDeps deps);

    /// Marks runs left "executing" or "planning" by an earlier process "cancelled" and keeps the notice.
    void markInterruptedRuns();
    /// The interrupted-run notice of this start, or empty.
    const std::string& startupNotice() const { return m_startupNotice; }

    /// Starts a run; returns once it is handed on (the run goes on in the background).
    boost::asio::awaitable<SendOutcome> handleSend(SendOptions options);

    /// The composer's prompt rewritten by the model routed to "ARCHITECT", trimmed; the original is kept
    /// first in the prompt history. Throws "bad_request" for a blank text, "rejected" (after the
    /// "API key required" notice) when the routed model cannot be called, and the call's error.
    boost::asio::awaitable<std::string> handleEnhancePrompt(std::string text);

    /// Deletes a run with its artifacts. A run in flight is cancelled first and writes nothing more,
    /// so no artifact save, snapshot or final record brings any of them back.
    Result<int> deleteRun(const std::string& runId);

    /// Continues a stored run: only its unfinished tasks run and its finished work is reused.
    /// Throws the refusal text (busy, a retry of one of its tasks running, no plan).
    boost::asio::awaitable<void> continueRun(std::string runId);
    /// Starts a new run that evolves the champions of a finished run; gives {runId, notice}.
    boost::asio::awaitable<Json> evolveChampions(std::string sourceRunId);

    /// Where scheduled runs report their end; runs of a schedule found interrupted at start are told "error" now.
    void setScheduledRunEnd(ScheduledRunEnd onEnd);
    /// The service a run armed as a mission runs under.
    void setMissionService(missions::MissionService* missions) { m_missions = missions; }

    /// The in-flight flag, readable at once.
    bool inFlight() const { return m_inFlight; }
    /// {inFlight, activeRunId, progress, planning}; `planning` is {runId, waitingOnModel} while a plan is made.
    Json state() const;
    /// The runs executing now (planned and handed on).
    const std::set<std::string>& runsInFlight() const { return m_runsInFlight; }
    /// The retries of tasks of runs not in flight that run now.
    StoredRunRetries& storedRetries() { return m_storedRetries; }
    /// A run's entry in the progress map.
    std::optional<RunProgress> progress(const std::string& runId) const;
    /// Aborts the current run controller, as the screen's Cancel does; false when there is none.
    bool abortCurrent();

    /// Tells the driver of a run in flight of an artifact record a task operation saved: its later
    /// saves of that artifact keep the record's name, score and metadata. Nothing for another run.
    void keepOperationRecord(const std::string& runId, const ArtifactRecord& record);
    /// Tells the driver of a run in flight which artifacts a task operation deleted.
    void forgetOperationRecords(const std::string& runId, const std::vector<std::string>& artifactIds);

    /// The banner text ("API key required" form) when the role's routed model cannot be called, else nothing.
    std::optional<std::string> ensureRoutedModelUsable(gateway::AppMode mode);

private:
    struct RunJob;
    struct ToolJob;

    // send
    boost::asio::awaitable<SendOutcome> startRun(SendOptions options, std::string prompt, std::string runId,
                                                 CancelSignal controller);
    /// Planning's model call, told to the page as a wait on the planner model while it lasts.
    boost::asio::awaitable<std::string> plannerCall(std::string runId, std::string prompt, std::string system,
                                                    std::string role, std::string shape);
    /// Tells the page whether the run is still planned and whether planning waits on a model.
    void emitPlanning(const std::string& runId);
    void rejectStart(const SendOptions& options, const std::string& message, SendOutcome& outcome);
    // continuation
    /// Takes the flag and the run into flight under a fresh controller; gives the controller.
    CancelSignal enterFlight(const std::string& runId);
    /// The driver's job for a continued or evolved run (dynamic spawns on, at most five).
    static std::shared_ptr<RunJob> continuationJob(const std::string& runId, std::string prompt, engine::Plan plan,
                                                   std::string mode, CancelSignal signal);
    // driver
    boost::asio::awaitable<void> runZorneJobV3(std::shared_ptr<RunJob> job);
    boost::asio::awaitable<engine::RunResult> executeUnderBudget(std::shared_ptr<RunJob> job, double budgetUsd);
    void handleUpdate(RunJob& job, const engine::LiveRunView& view);
    boost::asio::awaitable<engine::RunResult> executeMission(std::shared_ptr<RunJob> job);
    boost::asio::awaitable<void> finalise(RunJob& job, engine::RunResult& result);
    void failurePath(RunJob& job, const std::exception_ptr& failure);
    engine::RunResult fallbackResult(const RunJob& job) const;
    // tool path
    boost::asio::awaitable<void> handleExecutionTask(std::shared_ptr<ToolJob> job);
    /// The worker's one tool-loop call of a tool job.
    boost::asio::awaitable<gateway::GenerateResult> doerCall(ToolJob& job, const gateway::ModelInfo& model);
    void setToolTaskStatus(ToolJob& job, engine::TaskStatus status, const std::optional<std::string>& error);
    // shared
    /// Starts a run's coroutine on the core thread, not awaited; the slice watchdog names its slices
    /// "run `name`", not after the call that started it.
    void spawnRun(const char* name, boost::asio::awaitable<void> work);
    void emitRecord(const RunRecord& record);
    /// The last "runs.updated" of a run: its stored status, "cancelled" when its record was deleted.
    /// A run of a schedule reports its stored status to the scheduler.
    void emitRunEnd(const std::string& runId, const std::optional<RunRecord>& record);
    void notice(std::string_view kind, const std::string& text);
    void setProgress(const std::string& runId, RunProgress progress);
    RunProgress* progressOf(const std::string& runId);
    /// The end every run takes: progress "complete" with the status of its `record` as it ends, out of the runs
    /// in flight, the flag cleared when none is left.
    void leaveFlight(const std::string& runId, const std::optional<RunRecord>& record);
    /// Clears the flag when no run is in flight.
    void clearFlagWhenIdle();

    RunLifecycleDeps m_deps;
    StoredRunRetries m_storedRetries{m_deps.engine};
    bool m_inFlight = false;
    CancelSignal m_controller;
    std::set<std::string> m_runsInFlight;
    /// Runs in flight whose records were deleted: they write nothing until they leave the flight.
    std::set<std::string> m_deletedRuns;
    /// The jobs the run driver executes now, by run id.
    std::map<std::string, RunJob*> m_drivenJobs;
    std::string m_activeRunId;
    /// The run whose plan is being made, and how many planning model calls it awaits.
    struct Planning {
        std::string runId;
        int modelWaits = 0;
    };
    std::optional<Planning> m_planning;
    std::vector<std::pair<std::string, RunProgress>> m_progress;
    std::string m_startupNotice;
    /// Hands what the runs freed back to the system once none is left in flight.
    core::FreedMemoryReturn m_freedMemory;
    ScheduledRunEnd m_scheduledRunEnd;
    /// Runs of schedules found interrupted at start: (schedule id, run id), told once a listener is set.
    std::vector<std::pair<std::string, std::string>> m_interruptedScheduled;
    missions::MissionService* m_missions = nullptr;
    /// Where run snapshots, a new run's opening view and a run's final record are encoded; it outlives the
    /// writer, which is destroyed first of all, so that no snapshot is written once the lifecycle goes.
    core::WorkerPool m_snapshotEncoder{1};
    SnapshotWriter m_snapshotWriter{m_deps.storage, m_deps.executor, m_snapshotEncoder};
};

} // namespace zornes::runs
