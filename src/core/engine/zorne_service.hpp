#pragma once
// ZorneService, the run driver: runs one Plan to completion and returns its
// RunResult. It owns the phases of a run (deadline, baseline, the worker pool
// over the task graph with retries and quota failover, the merged document,
// conflict spawn, the merge tree, verification with repair and evolution when
// a verifier is installed, telemetry with the run's cost frame) and streams the live view while it
// works; task operations on a run in flight change its state in place. One
// cancel source per run reaches every model call, timer and worker; every
// timer, coroutine and task operation of the run has ended before `run`
// returns. Core thread only.

#include "core/engine/agent_runner.hpp"
#include "core/engine/fitness_generate.hpp"
#include "core/engine/judge_panel.hpp"
#include "core/engine/kestrivel_task_route.hpp"
#include "core/engine/live_run_view.hpp"
#include "core/engine/model_directory.hpp"
#include "core/engine/run_control.hpp"
#include "core/engine/run_extensions.hpp"
#include "core/engine/run_types.hpp"
#include "core/engine/task_graph.hpp"
#include "core/engine/zorne_merger.hpp"
#include "core/engine/zorne_settings.hpp"
#include "core/foundation/sources.hpp"
#include "core/gateway/budget/cost_ledger.hpp"
#include "core/gateway/generate/generate_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zornes::engine {

class SleepGroup;

/// The waits of a run; tests may shorten them.
struct RunTimings {
    std::chrono::milliseconds liveCoalesce = LIVE_UPDATE_COALESCE;
    std::chrono::milliseconds idlePoll{100};
    std::chrono::milliseconds pausePoll = PAUSE_POLL;
    std::chrono::milliseconds penaltyBackoff{500};
    std::chrono::milliseconds maxStagger{250};
    /// All workers start within about this span.
    std::chrono::milliseconds staggerSpan{1000};
};

/// What a run needs from the rest of the core.
struct EngineDeps {
    gateway::ModelGateway& gateway;
    const ModelDirectory& models;
    /// Read at the moment of use (no cached copy).
    std::function<ZorneSettings()> settings;
    RunControl& control;
    Sources sources;
    RunTimings timings;
    /// The dynamic-role table; empty until verification lands.
    RoleRegistry roles;
    RunVerifier* verifier = nullptr;
    SpawnEngine* spawnEngine = nullptr;
    AgentRunnerExtensions runnerExtensions;
    /// Keeps the run's cost frame, reported in the telemetry; null: no cost is reported.
    gateway::CostLedger* ledger = nullptr;
    /// Gathers web sources for research runs; null: runs go unforaged.
    RunForager* forager = nullptr;
    /// The local runtime's modes and the runs' attachments; empty: no runtime.
    EngineRuntime runtime;
    /// Runs the merge's contradiction finding off the core thread; null: it runs on the core thread.
    core::WorkerPool* workers = nullptr;
};

struct ResumeState {
    TaskStateMap taskStates;
    Blackboard blackboard;
};

struct RunOptions {
    /// Cancels the run; a fresh source is made when absent.
    CancelSignal signal;
    /// Receives the live view (at most one routine update per coalescing interval).
    std::function<void(const LiveRunView&)> onUpdate;
    std::optional<ResumeState> resume;
    /// What the run's calls are charged to.
    gateway::CostScope costScope;
};

/// A run in flight as a task operation sees it: what its next live view carries, and what the
/// operation's own model call runs under. The plan shares its task specs with the run: read only.
struct LiveRunPicture {
    Plan plan;
    TaskStateMap taskStates;
    Blackboard blackboard;
    CancelSignal signal;
    gateway::CostScope costScope;
    /// The run winds down and takes no new operation.
    bool closing = false;
};

/// The live steering block's opening (a blank line, the line, a line break).
extern const std::string STEERING_MARKER;
/// The error of a queued task settled when the wall-clock budget ran out.
inline constexpr std::string_view WALL_CLOCK_ERROR = "wall-clock budget exceeded — Resume the run to continue this task";

/// Applies the run's directives to a task about to run; false when nothing changed.
bool applySteering(TaskSpec& task, Plan& plan, const RunControl& control);

/// The first premium-rotation model outside the failing provider, or nothing.
std::optional<gateway::ModelInfo> pickFailoverModel(const ModelDirectory& models, const std::optional<std::string>& errorProvider,
    const TaskSpec& task);

class ZorneService {
public:
    explicit ZorneService(EngineDeps deps);

    /// Runs the plan to its end. Task failures never throw; an error of the
    /// merger or the seams propagates after the run's clean-up.
    boost::asio::awaitable<RunResult> run(Plan plan, std::string userPrompt, RunSpawnOptions spawnOptions, RunOptions options);

    /// Runs one task of a stored run outside a run, dispatched as the run dispatches it (tools, the chunked
    /// engine, the file store, the run's runtime attachments and insight note, its cost frame); throws the
    /// dispatch's error, a cancelled signal included.
    boost::asio::awaitable<Artifact> runSingleTask(const Plan& plan, const TaskSpec& task, const AgentSpec& spec,
        const Blackboard& blackboard, const std::string& userPrompt, CancelSignal signal,
        gateway::CostScope scope = {});

    // Task operations on a run in flight change the run's own state, so its next live view and
    // snapshot carry them. Each gives false (or nothing) when the run is not in flight or winds down.

    /// The run in flight with this id, or nothing.
    std::optional<LiveRunPicture> livePicture(const std::string& runId) const;
    /// Marks the task running for an operation's own run of it, one attempt more; the run ends only
    /// after `settleLiveTask`. Gives the state the task had.
    std::optional<TaskState> holdLiveTask(const std::string& runId, const std::string& taskId);
    /// Settles a held task: done with its new artifact, or, without one, back in the state it had.
    void settleLiveTask(const std::string& runId, const std::string& taskId, std::optional<Artifact> artifact,
        const TaskState& previous);
    /// Puts the task back in the queue in `queued` and takes its artifact off the blackboard.
    bool resetLiveTask(const std::string& runId, const std::string& taskId, const TaskState& queued);
    /// Sets, or without a model removes, the task's model override.
    bool setLiveModelOverride(const std::string& runId, const std::string& taskId,
        const std::optional<std::string>& modelId);

    /// The run has a deadline and it has passed.
    bool deadlineHit(const std::string& runId) const;

    /// The merger of every run, for installing its similarity.
    ZorneMerger& merger() { return m_merger; }

private:
    struct RunState;
    /// Whether a pass stops at the run's deadline (a merge tree level finishes past it).
    enum class PassDeadline { Enforced, Ignored };
    /// Whether a pass streams its tasks' tokens into the live view.
    enum class PassStreaming { Off, Tokens };
    struct PassOptions {
        PassDeadline deadline = PassDeadline::Enforced;
        PassStreaming streaming = PassStreaming::Off;
    };

    boost::asio::awaitable<void> runExecutionLoop(std::shared_ptr<RunState> state, PassOptions pass);
    /// `idle` holds the pass's start delays and idle polls; it is woken when the scheduler is complete.
    boost::asio::awaitable<void> worker(std::shared_ptr<RunState> state, PassOptions pass, int64_t index, int64_t upperStart,
        std::chrono::milliseconds startDelay, int64_t retries, SleepGroup* idle);
    boost::asio::awaitable<void> runOneTask(std::shared_ptr<RunState> state, TaskPtr task, PassOptions pass, int64_t retries);
    boost::asio::awaitable<void> runForagePrePhase(RunState& state);
    boost::asio::awaitable<void> firstMerge(std::shared_ptr<RunState> state);
    boost::asio::awaitable<void> conflictSpawn(std::shared_ptr<RunState> state, const ConflictReport& report);
    boost::asio::awaitable<void> gradeLeavesForMerge(RunState& state);
    boost::asio::awaitable<void> runMergeTree(std::shared_ptr<RunState> state);
    boost::asio::awaitable<VerificationOutcome> verifyPopulation(RunState& state, int64_t generation);
    boost::asio::awaitable<void> runFailureRepair(std::shared_ptr<RunState> state, const VerificationOutcome& outcome);
    boost::asio::awaitable<void> runEvolution(std::shared_ptr<RunState> state, double firstScore,
        std::optional<VerificationOutcome>& last);
    FitnessGenerate makeFitnessGenerate(const CancelSignal& runSignal, const gateway::CostScope& scope) const;
    /// The options a task of the run dispatches with.
    RunTaskOptions taskOptions(const Plan& plan, const gateway::CostScope& scope) const;
    void recordSpawns(RunState& state, const std::vector<TaskPtr>& added, const std::vector<Json>& requests,
        const std::string& phase, int64_t level);
    std::vector<const Artifact*> mergeLeaves(const RunState& state) const;
    /// What the spawn engine is told of the run now; callers add the situation.
    SpawnContext spawnContext(const RunState& state) const;
    /// Appends conflict or repair reviewers, wired to task ids, under the repair caps.
    AppendResult appendReviewers(RunState& state, std::vector<Json>& requests) const;
    /// Makes the appended plan the run's and hands its new tasks to the scheduler.
    static void adoptAppended(RunState& state, AppendResult& appended);
    /// Appends with the output floor of appended agent specs: max(1,024, the chunk size).
    AppendResult appendTasks(const Plan& plan, const std::vector<Json>& requests, const AppendCaps& caps) const;

    EngineDeps m_deps;
    ZorneAgentRunner m_runner;
    ZorneMerger m_merger;
    std::map<std::string, int64_t> m_runDeadlines;
    std::map<std::string, std::weak_ptr<RunState>> m_liveRuns;
    /// The run in flight open to a new operation, or null.
    std::shared_ptr<RunState> openRun(const std::string& runId) const;
};

} // namespace zornes::engine
