// Run continuation: a stored run continued where it stopped (its finished
// work reused, only unfinished tasks run) and a finished run's champions
// evolved into a new run. Both start the run driver as a send does.
#include "core/runs/run_lifecycle.hpp"

#include "core/chunked/chunked_host.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/planning/plan_builders.hpp"
#include "core/runs/final_records.hpp"
#include "core/runs/ops/evolve_champions.hpp"
#include "core/runs/ops/run_picture.hpp"
#include "core/runs/run_jobs.hpp"
#include "core/runs/run_snapshot.hpp"
#include "core/runs/value_or_throw.hpp"

namespace zornes::runs {

namespace asio = boost::asio;

namespace {

constexpr const char* RUN_CONTINUATION_LOG = "[runContinuation]";
// Cap on dynamic spawns per run, for continued and evolved runs alike, since both take their spawn
// options from continuationJob.
constexpr int64_t RESUME_SPAWN_CAP = 5;

engine::RunSpawnOptions resumeSpawnOptions()
{
    engine::RunSpawnOptions spawn;
    spawn.allowDynamicSpawn = true;
    spawn.max_dynamic_spawns_per_run = RESUME_SPAWN_CAP;
    return spawn;
}

// A failed read is logged and gives an empty list, not an error: continueRun then counts no task
// as done, and evolveChampions answers with its notice instead of starting a run.
std::vector<ArtifactRecord> storedArtifacts(storage::StorageService& storage, const std::string& runId)
{
    std::vector<ArtifactRecord> out;
    auto stored = storage.getArtifactsByRun(runId);
    if (stored.has_error()) {
        log::error(RUN_CONTINUATION_LOG, "reading the artifacts of {} failed: {}", runId, stored.error().message);
        return out;
    }
    for (const Json& record : *stored)
        out.push_back(artifactRecordFromJson(record));
    return out;
}

} // namespace

// Builds the driver's job for both entry points. Resume state, adopted artifacts and signatures
// stay unset here; continueRun adds them afterwards, and an evolved run goes without because
// nothing of it is done yet.
std::shared_ptr<RunLifecycle::RunJob> RunLifecycle::continuationJob(const std::string& runId, std::string prompt,
                                                                   engine::Plan plan, std::string mode,
                                                                   CancelSignal signal)
{
    auto job = std::make_shared<RunJob>();
    job->runId = runId;
    job->prompt = std::move(prompt);
    // The fan-out check and the planned task ids read the plan, so they come before it is moved
    // into the job.
    job->pureFanOut = isPureVariantFanOut(plan);
    job->mode = std::move(mode);
    for (const auto& task : plan.tasks)
        job->plannedTaskIds.insert(task->task_id);
    job->plan = std::move(plan);
    job->spawn = resumeSpawnOptions();
    job->signal = std::move(signal);
    return job;
}

// Takes over the flight for one run: the controller made here is tracked on the engine under the
// run id and also returned, so the job and the engine share one cancel source. Callers check
// m_inFlight first; this method does not.
CancelSignal RunLifecycle::enterFlight(const std::string& runId)
{
    if (m_controller)
        m_controller->cancel();
    m_controller = CancelSource::create();
    m_inFlight = true;
    m_activeRunId = runId;
    m_runsInFlight.insert(runId);
    m_deps.engine.trackRun(runId, m_controller);
    return m_controller;
}

// Rebuilds the stored run's state, marks the run in flight and hands it to the driver. The body
// has no suspension point, so on the core thread no other operation can start a run between the
// busy checks and enterFlight. The refusals come before enterFlight, so a refused call leaves the
// flight state alone.
asio::awaitable<void> RunLifecycle::continueRun(std::string runId)
{
    if (m_inFlight)
        throw CoreError("busy", "Wait for the current run to finish before continuing.");
    // The retry writes the task's artifact and the run's snapshot when it ends, over the continued run's.
    if (m_storedRetries.retrying(runId))
        throw CoreError("busy", "Wait for the task retry to finish before continuing.");
    RunRecord record = requireRunRecord(m_deps.storage, runId);
    if (!record.plan.is_object())
        throw CoreError("no_plan", "This run has no saved plan; use Start a new run instead.");
    engine::Plan plan = engine::planFromJson(record.plan);
    const int64_t now = m_deps.sources.nowMillis();
    // Finished work: the stored artifacts, and the tasks whose artifact still exists.
    std::vector<ArtifactRecord> artifacts = storedArtifacts(m_deps.storage, runId);
    engine::Blackboard board = blackboardFromRecords(artifacts, now);
    // Dropping comes before the states are built, so that no state exists for a task the plan has
    // lost.
    std::vector<std::string> dropped = dropUnfinishedMergeTreeTasks(plan, record.taskStates, record.telemetry, board);
    if (!dropped.empty()) {
        log::info(RUN_CONTINUATION_LOG, "{} unfinished merge-tree task(s) of {} dropped; the merge runs again", dropped.size(), runId);
        // The record takes the reduced plan and loses the dropped states, so the write below
        // stores a plan and states that agree.
        record.plan = engine::toJson(plan);
        if (record.taskStates.is_object())
            for (const std::string& id : dropped)
                record.taskStates.erase(id);
    }
    engine::TaskStateMap states = resumeTaskStates(plan, record.taskStates, board);
    // Each comparison adds 1 or 0: three Done states among five tasks give progress 3 of 5.
    int64_t done = 0;
    for (const auto& [id, state] : states)
        done += state.status == engine::TaskStatus::Done;

    CancelSignal controller = enterFlight(runId);
    // The view points at the local plan and board, so it is built and emitted before both are
    // moved into the job.
    engine::LiveRunView view{runId, &plan, states, &board, {}};
    m_deps.events.emit("runs.live", Json{{"runId", runId}, {"view", engine::toJson(view)}});
    setProgress(runId, RunProgress{done, static_cast<int64_t>(plan.tasks.size()), std::string(status::EXECUTING)});
    record.status = status::EXECUTING;
    record.updatedAt = now;
    writeRunRecord(m_deps.storage, record, RUN_CONTINUATION_LOG);
    emitRecord(record);

    auto job = continuationJob(runId, record.prompt, std::move(plan), record.workflowMode.value_or("create"), controller);
    // Reused work is saved already: the driver saves only what changes.
    for (const ArtifactRecord& artifact : artifacts) {
        job->signatures[artifact.id] = contentSignature(artifact.content);
        job->artifacts.adopt(artifact);
    }
    job->resume = engine::ResumeState{std::move(states), std::move(board)};
    spawnRun("runZorneJobV3", runZorneJobV3(std::move(job)));
    co_return;
}

asio::awaitable<Json> RunLifecycle::evolveChampions(std::string sourceRunId)
{
    if (m_inFlight)
        throw CoreError("busy", "Wait for the current run to finish before evolving champions.");
    RunRecord source = requireRunRecord(m_deps.storage, sourceRunId);
    std::vector<ArtifactRecord> artifacts = storedArtifacts(m_deps.storage, sourceRunId);
    // Checked before a run id exists or the flight is entered: a source with nothing to evolve
    // gets a notice and a null runId, not an error.
    if (evolveCandidates(artifacts).empty())
        co_return Json{{"runId", nullptr}, {"notice", "No eligible variant artifacts to evolve in this run."}};

    const std::string runId = randomUuid(m_deps.sources);
    // Tells the handler below whether enterFlight ran, and so whether there is flight state to
    // undo.
    bool entered = false;
    try {
        const int64_t chunkSize = chunked::getMarkovianConfig(&m_deps.kv).chunkSize;
        planning::WorkerBinding worker = planning::resolveWorkerBinding(m_deps.registry, chunkSize);
        EvolveBinding binding{worker.provider, worker.model, static_cast<double>(chunkSize),
                              m_deps.engine.settings().snapshot().runTimeCapMinutes};
        std::optional<EvolvePlan> evolved = buildEvolvePlan(source, artifacts, binding, runId);
        if (!evolved)
            throw CoreError("no_candidates", "No eligible variant artifacts to evolve in this run.");
        // A plan refused here has not yet touched the flight, cancelled the previous controller or
        // stored a record.
        engine::requireRunnablePlan(evolved->plan);
        CancelSignal controller = enterFlight(runId);
        entered = true;

        const int64_t now = m_deps.sources.nowMillis();
        const std::string& label = !source.prompt.empty() ? source.prompt : (!source.name.empty() ? source.name : source.id);
        RunRecord record;
        record.id = runId;
        record.name = "Evolve: " + js::jsSlice(label, 0, 60);
        // The record keeps the source's prompt, while the job further down gets evolved->prompt,
        // the text made for the engine.
        record.prompt = source.prompt;
        record.status = status::EXECUTING;
        record.workflowMode = "create";
        record.createdAt = record.updatedAt = now;
        // A failed save throws into the handler below, so the driver does not start for a run that
        // has no record.
        valueOrThrow(m_deps.storage.saveRun(toJson(record)));
        emitRecord(record);
        engine::TaskStateMap states;
        for (const auto& task : evolved->plan.tasks)
            states.emplace_back(task->task_id,
                                engine::TaskState{engine::TaskStatus::Queued, 0, task->execution.agent_role, {}});
        engine::Blackboard empty;
        engine::LiveRunView view{runId, &evolved->plan, std::move(states), &empty, {}};
        m_deps.events.emit("runs.live", Json{{"runId", runId}, {"view", engine::toJson(view)}});
        const size_t count = evolved->championIds.size();
        setProgress(runId, RunProgress{0, static_cast<int64_t>(evolved->plan.tasks.size()), std::string(status::EXECUTING)});

        auto job = continuationJob(runId, evolved->prompt, std::move(evolved->plan), "create", controller);
        spawnRun("runZorneJobV3", runZorneJobV3(std::move(job)));
        const std::string quoted = !source.prompt.empty() ? js::jsSlice(source.prompt, 0, 50) : source.id;
        co_return Json{{"runId", runId},
                       {"notice", "Evolving " + std::to_string(count) + " champion" + (count == 1 ? "" : "s") +
                                      " from \"" + quoted + "…\""}};
    } catch (const std::exception& e) {
        // Takes back the in-flight entry and the engine tracking that enterFlight made, so a
        // failed start is no longer counted as running. The error goes on as evolve_failed with
        // the original text.
        if (entered) {
            m_runsInFlight.erase(runId);
            m_deps.engine.untrackRun(runId);
            clearFlagWhenIdle();
        }
        throw CoreError("evolve_failed", std::string("Evolve champions failed: ") + e.what());
    }
}

} // namespace zornes::runs
