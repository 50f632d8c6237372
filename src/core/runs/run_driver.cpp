// `runZorneJobV3`: runs a plan through the engine (under the run budget when
// one is set), streams its live view to the page, saves changed artifacts and
// a snapshot at most once a second (encoded off the core thread by the
// lifecycle's snapshot writer, which keeps the live view's conversion of the
// plan), and at the end stores the artifacts, telemetry and cost (the final
// record's text made on that writer's worker), or takes the failure path.
// Whatever happens, the run leaves the runs in flight after its record is
// written.
#include "core/runs/run_lifecycle.hpp"
#include "core/runs/memory_steps.hpp"

#include "core/foundation/js/js_number.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/missions/mission_service.hpp"
#include "core/planning/plan_builders.hpp"
#include "core/planning/run_additions.hpp"
#include "core/runs/final_records.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/runs/run_jobs.hpp"
#include "core/runs/run_library.hpp"
#include "core/runs/run_snapshot.hpp"
#include "core/runs/value_or_throw.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

namespace zornes::runs {

namespace asio = boost::asio;
namespace reserved = engine::reserved;

namespace {

/// Tasks a stop left running end aborted.
void settleRunningTasks(engine::TaskStateMap& states)
{
    for (auto& [id, state] : states)
        if (state.status == engine::TaskStatus::Running)
            state.status = engine::TaskStatus::Aborted;
}

constexpr const char* RUN_DRIVER_LOG = "[runZorneJobV3]";
constexpr int64_t SNAPSHOT_INTERVAL_MS = 1000;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isBudgetStop(const CancelSignal& frameSignal)
{
    return frameSignal && frameSignal->cancelled() && lower(frameSignal->reason()).find("budget cap reached") != std::string::npos;
}

struct FailureText {
    std::string message;
    bool cancelled = false;
};

FailureText describeFailure(const std::exception_ptr& failure)
{
    FailureText out;
    try {
        std::rethrow_exception(failure);
    } catch (const gateway::CancelledError& e) {
        out = {e.what(), true};
    } catch (const boost::system::system_error& e) {
        out = {e.what(), e.code() == asio::error::operation_aborted};
    } catch (const std::exception& e) {
        out.message = e.what();
    } catch (const std::string& text) {
        out.message = text;
    } catch (...) {
    }
    if (out.message.empty())
        out.message = "Unknown Error";
    out.cancelled = out.cancelled || lower(out.message).find("aborted") != std::string::npos;
    return out;
}

/// "Run completed, but …" when tasks failed over or the wall-clock cap was hit, else empty.
std::string completionNotice(const engine::RunTelemetry& telemetry)
{
    std::vector<std::string> parts;
    if (telemetry.failovers.is_array() && !telemetry.failovers.empty()) {
        const size_t count = telemetry.failovers.size();
        const Json& first = telemetry.failovers.front();
        std::string part = std::to_string(count) + (count == 1 ? " task" : " tasks") + " failed over to " +
                           textField(first, "toProvider").value_or("another provider");
        if (auto from = textField(first, "fromProvider"))
            part += " (from " + *from + ")";
        parts.push_back(part + " after a quota error");
    }
    if (telemetry.time_budget && telemetry.time_budget->hit)
        parts.emplace_back("the wall-clock cap was reached — unfinished tasks are marked failed; Resume re-runs exactly those");
    if (parts.empty())
        return {};
    std::string text = "Run completed, but ";
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i ? "; " : "") + parts[i];
    return text + ". Details in the Run Report.";
}

/// The first task error of a run in which no task produced an artifact, or nothing.
std::optional<std::string> nothingProduced(const engine::RunResult& result)
{
    for (const auto& [key, artifact] : result.blackboard)
        if (!reserved::isReservedKey(key) && !flagField(artifact.metadata, "bracketNode"))
            return std::nullopt;
    for (const auto& [id, state] : result.taskStates)
        if (state.error && !state.error->empty())
            return *state.error;
    return std::string("no task produced an artifact");
}

} // namespace

std::string contentSignature(const std::string& content)
{
    return std::to_string(js::jsLength(content)) + ":" + js::jsSlice(content, -32);
}

void RunLifecycle::handleUpdate(RunJob& job, const engine::LiveRunView& view)
{
    // A deleted run winds down without writing or showing anything.
    if (m_deletedRuns.contains(job.runId))
        return;
    if (job.feed)
        job.feed->offer(view);

    int64_t done = 0;
    for (const auto& [id, state] : view.taskStates)
        done += state.status == engine::TaskStatus::Done ? 1 : 0;
    RunProgress* entry = progressOf(job.runId);
    const bool progressed = !entry || entry->done != done;
    if (progressed) {
        // Appended tasks raise the total with the done count.
        int64_t states = static_cast<int64_t>(view.taskStates.size());
        setProgress(job.runId, RunProgress{done, entry ? std::max(entry->total, states) : states,
                                           entry ? entry->status : std::string(status::EXECUTING)});
    }

    // What this update stored goes to the page as stored, which merges it into the run's list.
    Json stored = Json::array();
    auto saveChanged = [this, &job, &stored](const std::string& key, const engine::Artifact& artifact) {
        if (reserved::isReservedKey(key) || flagField(artifact.metadata, "bracketNode"))
            return;
        auto fanIn = numberField(artifact.metadata, "mergerFanIn");
        if (job.pureFanOut && fanIn && *fanIn >= 2)
            return;
        std::string signature = contentSignature(artifact.content);
        if (job.signatures[artifact.id] == signature)
            return;
        job.signatures[artifact.id] = signature;
        ArtifactRecord record = artifactRecordFromBlackboard(key, artifact, job.runId, job.prompt, m_deps.sources,
                                                             !job.plannedTaskIds.contains(key));
        if (auto saved = job.artifacts.save(m_deps.storage, record); saved.has_error())
            log::error(RUN_DRIVER_LOG, "saving artifact {} failed: {}", record.id, saved.error().message);
        else
            stored.push_back(toJson(*saved));
    };
    if (view.blackboard)
        job.boardChanges.take(*view.blackboard, saveChanged, [](const std::string&) {});
    if (!stored.empty())
        m_deps.events.emit(ARTIFACTS_STORED_EVENT, Json{{"runId", job.runId}, {"artifacts", std::move(stored)}});

    // A task that finished is written at once: a run killed right after keeps it done.
    const int64_t now = m_deps.sources.nowMillis();
    if (progressed || job.lastSnapshotAt == 0 || now - job.lastSnapshotAt >= SNAPSHOT_INTERVAL_MS) {
        job.lastSnapshotAt = now;
        if (view.plan && view.blackboard)
            job.snapshots.persist(m_snapshotWriter, job.runId, *view.plan, view.planRevision, view.taskStates,
                                  *view.blackboard, job.prompt, now, job.feed ? job.feed->plan() : nullptr);
    }
}

void RunLifecycle::keepOperationRecord(const std::string& runId, const ArtifactRecord& record)
{
    auto it = m_drivenJobs.find(runId);
    if (it == m_drivenJobs.end())
        return;
    it->second->signatures[record.id] = contentSignature(record.content);
    it->second->artifacts.adopt(record);
}

void RunLifecycle::forgetOperationRecords(const std::string& runId, const std::vector<std::string>& artifactIds)
{
    auto it = m_drivenJobs.find(runId);
    if (it == m_drivenJobs.end())
        return;
    for (const std::string& id : artifactIds) {
        it->second->signatures.erase(id);
        it->second->artifacts.forget(id);
    }
}

engine::RunResult RunLifecycle::fallbackResult(const RunJob& job) const
{
    engine::RunResult result;
    result.run_id = job.runId;
    const Json latestView = job.feed ? job.feed->latestView() : Json(nullptr);
    const Json* plan = fieldOf(latestView, "plan");
    result.plan = plan && plan->is_object() ? engine::planFromJson(*plan) : job.plan;
    if (const Json* board = fieldOf(latestView, "blackboard"))
        result.blackboard = engine::blackboardFromJson(*board);
    if (const Json* states = fieldOf(latestView, "taskStates"))
        result.taskStates = engine::taskStatesFromJson(*states);
    return result;
}

asio::awaitable<engine::RunResult> RunLifecycle::executeUnderBudget(std::shared_ptr<RunJob> job, double budgetUsd)
{
    std::shared_ptr<gateway::BudgetFrame> frame;
    std::optional<gateway::BudgetSnapshot> spend;
    std::function<asio::awaitable<engine::RunResult>(std::shared_ptr<gateway::BudgetFrame>)> work =
        [this, job, &frame](std::shared_ptr<gateway::BudgetFrame> opened) -> asio::awaitable<engine::RunResult> {
        frame = opened;
        engine::RunOptions options;
        options.signal = opened->controller;
        options.costScope = gateway::CostScope{opened, job->runId};
        options.resume = job->resume;
        options.onUpdate = [this, raw = job.get()](const engine::LiveRunView& view) { handleUpdate(*raw, view); };
        auto running = m_deps.engine.service().run(job->plan, job->prompt, job->spawn, std::move(options));
        co_return co_await std::move(running);
    };
    gateway::BudgetOptions options;
    options.signal = job->signal;
    options.onSpend = [&spend](const gateway::BudgetSnapshot& snapshot) { spend = snapshot; };

    engine::RunResult result;
    std::exception_ptr failure;
    try {
        auto budgeted = m_deps.budget.runWithBudget<engine::RunResult>(budgetUsd, work, std::move(options));
        result = co_await std::move(budgeted);
    } catch (...) {
        failure = std::current_exception();
    }
    // The guard cancels the frame when it refuses a call: the run may then end normally or as an abort.
    bool hit = frame && isBudgetStop(frame->controller);
    if (failure && !hit) {
        try {
            std::rethrow_exception(failure);
        } catch (const gateway::BudgetExceededError&) {
            hit = true;
        } catch (...) {
            hit = lower(describeFailure(failure).message).find("budget cap reached") != std::string::npos;
        }
        if (!hit)
            std::rethrow_exception(failure);
    }
    if (hit && failure)
        result = fallbackResult(*job);
    if (auto closed = m_deps.ledger.end(job->runId); closed && result.telemetry.cost.is_null())
        result.telemetry.cost = closed->toJson();
    double spent = spend ? spend->spentUsd : numberField(result.telemetry.cost, "costUsd").value_or(0);
    result.telemetry.budget = Json{{"budgetUsd", budgetUsd}, {"spentUsd", spent}, {"hit", hit}};
    if (hit)
        notice("notice", "Budget cap $" + js::toFixed(budgetUsd, 2) +
                             " reached — the run settled with the work it completed. Resume re-runs the rest.");
    co_return result;
}

asio::awaitable<engine::RunResult> RunLifecycle::executeMission(std::shared_ptr<RunJob> job)
{
    missions::MissionRunInput input;
    input.prompt = job->prompt;
    input.name = job->mission->name;
    input.budgetUsd = job->mission->budgetUsd;
    input.plan = job->plan;
    input.settings = job->spawn;
    input.resume = job->resume;
    input.onUpdate = [this, raw = job.get()](const engine::LiveRunView& view) { handleUpdate(*raw, view); };
    input.onMission = [this](const Json& record) { m_deps.events.emit(MISSION_UPDATED_EVENT, record); };
    // The mission runs under its own abort; the run's Cancel stops it too.
    auto registration = job->signal->onCancel([this](const std::string&) {
        if (m_missions)
            m_missions->cancel();
    });
    auto running = m_missions->run(std::move(input));
    missions::MissionOutcome outcome = co_await std::move(running);
    engine::RunResult result = outcome.result ? std::move(*outcome.result) : fallbackResult(*job);
    if (result.run_id.empty())
        result.run_id = job->runId;
    const Json& spend = objectAt(outcome.mission, "spend");
    result.telemetry.budget = Json{{"budgetUsd", job->mission->budgetUsd},
                                   {"spentUsd", numberField(spend, "spentUsd").value_or(0)},
                                   {"hit", textOr(outcome.mission, "status") == "budget_reached"}};
    co_return result;
}

asio::awaitable<void> RunLifecycle::runZorneJobV3(std::shared_ptr<RunJob> job)
{
    std::exception_ptr failure;
    auto executor = co_await asio::this_coro::executor;
    job->feed = std::make_unique<engine::LiveViewFeed>(executor, job->runId,
                                               [this](const Json& data) { m_deps.events.emit("runs.live", data); });
    m_deps.ledger.begin(job->runId);
    m_drivenJobs[job->runId] = job.get();
    try {
        const double budgetUsd = m_deps.engine.settings().snapshot().runBudgetUsd;
        engine::RunResult result;
        if (job->mission && m_missions) {
            auto running = executeMission(job);
            result = co_await std::move(running);
        } else if (budgetUsd > 0) {
            auto running = executeUnderBudget(job, budgetUsd);
            result = co_await std::move(running);
        } else {
            engine::RunOptions options;
            options.signal = job->signal;
            options.resume = job->resume;
            options.onUpdate = [this, raw = job.get()](const engine::LiveRunView& view) { handleUpdate(*raw, view); };
            auto running = m_deps.engine.service().run(job->plan, job->prompt, job->spawn, std::move(options));
            result = co_await std::move(running);
        }
        const bool budgetHit = flagField(result.telemetry.budget, "hit");
        // A mission that stopped or failed still settles with the work it completed.
        if ((!budgetHit && !job->mission && job->signal->cancelled()) || m_deletedRuns.contains(job->runId))
            throw gateway::CancelledError("Aborted");
        if (auto closed = m_deps.ledger.end(job->runId); closed && result.telemetry.cost.is_null())
            result.telemetry.cost = closed->toJson();
        auto finalising = finalise(*job, result);
        co_await std::move(finalising);
    } catch (...) {
        failure = std::current_exception();
    }
    // No snapshot still pending lands over what the run's end wrote or writes now.
    job->snapshots.stop();
    // The run's last live state reaches the page before its end does.
    job->feed->flush();
    m_deps.ledger.end(job->runId);
    if (failure)
        failurePath(*job, failure);
    m_drivenJobs.erase(job->runId);
    auto record = job->snapshots.latest(m_deps.storage, job->runId, RUN_DRIVER_LOG);
    leaveFlight(job->runId, record);
    emitRunEnd(job->runId, record);
    co_await job->feed->join();
}

asio::awaitable<void> RunLifecycle::finalise(RunJob& job, engine::RunResult& result)
{
    const int64_t now = m_deps.sources.nowMillis();
    // A budget or mission stop cancels tasks midway: they end aborted, not running, in a finished record.
    settleRunningTasks(result.taskStates);
    // 1. The last snapshot is taken in memory with the final record (6.), which is written over it, so the
    // run's end writes the record once; a failure before then writes it, as the failure path expects.
    const engine::Artifact* pool = result.blackboard.get(reserved::FORAGE_POOL_KEY);
    const Json trace = pool ? objectField(pool->metadata, "trace") : Json(nullptr);
    try {
        // A run in which no task produced anything failed, whatever the merger made of nothing.
        if (!flagField(result.telemetry.budget, "hit"))
            if (auto error = nothingProduced(result))
                throw CoreError("run_failed", *error);
        // 2. The sources appendix of a research run.
        std::string appendix = job.mode == "research" ? planning::buildSourcesSection(trace) : std::string();
        // 3. The records, saved one after another.
        std::set<std::string> spawned;
        for (const auto& task : result.plan.tasks)
            if (!job.plannedTaskIds.contains(task->task_id))
                spawned.insert(task->task_id);
        FinalRecordsInput input{&result, job.runId, job.prompt, job.mode, job.pureFanOut, appendix, spawned};
        // What the person saved meanwhile (a pin, an edit, a version) survives the run's record.
        for (const auto& record : buildFinalRecords(input, m_deps.sources))
            valueOrThrow(job.artifacts.save(m_deps.storage, record));
    } catch (...) {
        job.snapshots.stop();
        persistPartialRunSnapshot(m_deps.storage, job.runId, result.plan, result.taskStates, result.blackboard,
                                  job.prompt, now);
        throw;
    }
    // 6. The final record, over the last snapshot.
    auto record = job.snapshots.takeLastSnapshot(m_deps.storage, job.runId, result.plan, result.taskStates,
                                                 result.blackboard, job.prompt, now, RUN_DRIVER_LOG);
    const std::optional<std::string> recordPrompt = record ? std::optional<std::string>(record->prompt) : std::nullopt;
    if (record) {
        RecordedTasks recorded = buildRecordedTasks(result.plan, result.taskStates, result.blackboard, RecordingPoint::Final, now);
        record->status = status::COMPLETE;
        record->plan = engine::toJson(result.plan);
        if (!trace.is_null()) {
            Json forageTrace = trace;
            forageTrace["stats"] = objectField(result.plan.meta("forage"), "stats");
            record->forageTrace = std::move(forageTrace);
        }
        record->taskStates = std::move(recorded.taskStates);
        record->tasks = std::move(recorded.tasks);
        record->cost = runCostFromLedgerFrame(result.telemetry.cost);
        record->telemetry = storedRunTelemetry(result.telemetry, result.plan);
        record->updatedAt = now;
        // The record holds every brief of the run (megabytes in a large one): its text is made on a worker.
        auto encoding = RunSnapshots::encodeFinal(m_snapshotEncoder, *record);
        Result<storage::EncodedRecord> text = co_await std::move(encoding);
        // A run deleted meanwhile is not written again.
        if (m_deletedRuns.contains(job.runId))
            throw gateway::CancelledError("Aborted");
        job.snapshots.saveFinal(m_deps.storage, std::move(*record), std::move(text));
    }
    // 7. The insight ledger learns from the run, signed by the prompt as the person wrote it.
    recordRunInsight(m_deps.insights, job.runId, recordPrompt && !recordPrompt->empty() ? *recordPrompt : job.prompt,
                     job.mode, result);
    // The memories the prompt carried are credited by how well the run verified.
    creditRunMemories(m_deps.memory, result);
    // A research run whose forage read no page says so; one that read pages is grounded.
    if (job.mode == "research") {
        const Json& forage = result.plan.meta("forage");
        if (forage.is_object() && forage.contains("foraged") && !flagField(forage, "foraged"))
            notice("notice", planning::UNGROUNDED_RESEARCH_NOTICE);
    }
    // 5. Memory mines the result and the plan's summary in the background.
    observeFinishedRun(m_deps.memory, result, job.runId, recordPrompt.value_or(job.prompt));
    // Grooming after the run, when the setting is on.
    if (m_deps.engine.settings().snapshot().hmemAutoConsolidate && m_deps.memory)
        m_deps.memory->groomInBackground([this](std::string text) { notice("notice", text); });
    // 9. What the user should know about a run that completed anyway.
    if (std::string text = completionNotice(result.telemetry); !text.empty())
        notice("notice", text);
}

void RunLifecycle::failurePath(RunJob& job, const std::exception_ptr& failure)
{
    FailureText failed = describeFailure(failure);
    const bool cancelled = failed.cancelled || job.signal->cancelled();
    log::error(RUN_DRIVER_LOG, "run {} {}: {}", job.runId, cancelled ? "cancelled" : "failed", failed.message);
    if (cancelled)
        notice("notice", "Run cancelled.");
    else
        notice("banner", "Zorne failure: " + failed.message);
    const int64_t now = m_deps.sources.nowMillis();
    try {
        if (job.feed && !job.feed->latestView().is_null()) {
            engine::RunResult latest = fallbackResult(job);
            settleRunningTasks(latest.taskStates);
            persistPartialRunSnapshot(m_deps.storage, job.runId, latest.plan, latest.taskStates, latest.blackboard,
                                      job.prompt, now);
        }
        auto record = readRunRecord(m_deps.storage, job.runId, RUN_DRIVER_LOG);
        if (record && record->status == status::EXECUTING) {
            record->status = cancelled ? status::CANCELLED : status::ERROR;
            record->updatedAt = now;
            writeRunRecord(m_deps.storage, *record, RUN_DRIVER_LOG);
        }
    } catch (const std::exception& e) {
        log::error(RUN_DRIVER_LOG, "recording the end of run {} failed: {}", job.runId, e.what());
    }
}

} // namespace zornes::runs
