// The run's phases in order (`run`) and what the pieces of the run share:
// fitness calls, task options, spawn contexts and appends. The passes live in
// execution_pass.cpp, first_merge.cpp, merge_tree_pass.cpp and evolution.cpp.
// Core thread only.

#include "core/engine/zorne_service.hpp"

#include "core/engine/baseline_service.hpp"
#include "core/engine/merge_tree.hpp"
#include "core/engine/run_clock.hpp"
#include "core/engine/zorne_run_state.hpp"
#include "core/engine/zorne_scheduler.hpp"
#include "core/foundation/js/js_number.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace zornes::engine {

namespace asio = boost::asio;

namespace {

/// The spawn caps' slack for conflict spawn and failure repair.
constexpr int64_t REPAIR_AGENT_SLACK = 4;

} // namespace

// The runner and merger are built from the member, since the parameter has been moved from. This
// relies on m_deps being declared ahead of them in the class.
ZorneService::ZorneService(EngineDeps deps)
    : m_deps(std::move(deps)), m_runner(m_deps.gateway, m_deps.models, m_deps.settings, m_deps.sources, m_deps.runnerExtensions),
      m_merger(m_deps.workers)
{
}

// A run without an entry has no deadline and never hits one. The limit itself counts as hit: with
// a deadline of 70000, the answer turns true at 70000.
bool ZorneService::deadlineHit(const std::string& runId) const
{
    auto it = m_runDeadlines.find(runId);
    return it != m_runDeadlines.end() && m_deps.sources.nowMillis() >= it->second;
}

// The returned function holds pointers into this service, which must outlive it, and its own
// copies of signal and scope. Its captures live in the function object and not in the coroutine,
// so that object must also outlive the calls it starts; in a run, RunState keeps it.
FitnessGenerate ZorneService::makeFitnessGenerate(const CancelSignal& runSignal, const gateway::CostScope& scope) const
{
    gateway::ModelGateway* gatewayPtr = &m_deps.gateway;
    const EngineDeps* deps = &m_deps;
    return [gatewayPtr, deps, runSignal, scope](std::string prompt, FitnessCallOptions options) -> asio::awaitable<FitnessReply> {
        gateway::GenerateOptions call;
        call.modelId = options.modelId;
        call.mode = options.mode.value_or(gateway::AppMode::CODE_GEN);
        // Routing applies only when the caller named no model. It reads the mode, which is
        // therefore settled first, and fetches the settings on each call, so a change during the
        // run takes hold.
        if (!call.modelId)
            call.modelId = routedKestrivelCallModel(deps->models, deps->settings(), deps->runtime, *call.mode,
                options.purpose.value_or("text"));
        call.systemInstruction = options.systemInstruction;
        call.maxOutputTokens = options.maxOutputTokens;
        call.temperature = options.temperature;
        // A signal given with the call replaces the run's and is not joined to it, so the caller
        // must tie it to the run if cancelling the run should stop this call.
        call.signal = options.signal ? options.signal : runSignal;
        call.costScope = scope;
        gateway::GenerateResult result = co_await gatewayPtr->generate(std::move(prompt), std::move(call));
        co_return FitnessReply{result.content, result.modelId, result.provider};
    };
}

// Writes one ledger entry per added task, pairing it with the request at the same index. All
// entries of a call share one timestamp, so the index keeps their ids apart: at 5000 in phase "x",
// the second task gets spawn-5000-x-1, and at level 2 spawn-5000-x-2-1.
void ZorneService::recordSpawns(RunState& state, const std::vector<TaskPtr>& added, const std::vector<Json>& requests,
    const std::string& phase, int64_t level)
{
    int64_t now = m_deps.sources.nowMillis();
    for (size_t i = 0; i < added.size(); ++i) {
        SpawnLedgerEntry entry;
        entry.spawn_id = "spawn-" + std::to_string(now) + "-" + phase + (level > 0 ? "-" + std::to_string(level) : "") + "-"
            + std::to_string(i);
        entry.run_id = state.runId;
        entry.timestamp = now;
        // A missing request, or a reason that is absent or not a string, leaves the reason empty.
        // The contains test comes first because reading a missing key from a const Json is not
        // allowed.
        entry.reason = i < requests.size() && requests[i].contains("reason") && requests[i]["reason"].is_string()
            ? requests[i]["reason"].get<std::string>()
            : std::string();
        entry.role = added[i]->execution.agent_role;
        entry.task_id = added[i]->task_id;
        entry.depends_on = added[i]->depends_on;
        state.telemetry.dynamic_spawns.push_back(std::move(entry));
    }
}

// The plan, blackboard and generate function are pointed to, so the context must not outlive the
// state. Task states and counts are taken at this moment and go stale once tasks are appended or
// change status; build a new context for each decision.
SpawnContext ZorneService::spawnContext(const RunState& state) const
{
    SpawnContext context;
    context.plan = &state.plan;
    context.blackboard = &state.blackboard;
    context.taskStates = state.scheduler->getAllTaskState();
    context.spawnOptions = state.spawnOptions;
    context.taskCount = static_cast<int64_t>(state.plan.tasks.size());
    context.spawnCount = state.spawnCount;
    context.userPrompt = state.userPrompt;
    context.generate = &state.fitnessGenerate;
    context.signal = state.signal;
    return context;
}

// Rewires the caller's requests in place, but leaves the run untouched until the result goes
// through adoptAppended.
AppendResult ZorneService::appendReviewers(RunState& state, std::vector<Json>& requests) const
{
    for (auto& request : requests)
        request = wireRequestToTasks(request, state.plan, state.blackboard);
    const auto n = static_cast<int64_t>(requests.size());
    const int64_t taskCount = static_cast<int64_t>(state.plan.tasks.size());
    // The first cap is raised so that the plan's agent limit cannot shut out these n requests:
    // with a limit of 6, 5 tasks and 3 requests it is max(6, 8) + 4 = 12. The spawn count and
    // spawn cap are passed on as they are.
    AppendCaps caps{std::max(state.plan.constraints.max_agents, taskCount + n) + REPAIR_AGENT_SLACK, state.spawnCount,
        state.spawnOptions.spawnCap()};
    return appendTasks(state.plan, requests, caps);
}

// The new plan and its revision must be in place before addDynamicTasks, which notifies listeners;
// an update built then would otherwise show states for tasks missing from its plan. The plan is
// moved out of appended, while its added specs and edges stay readable.
void ZorneService::adoptAppended(RunState& state, AppendResult& appended)
{
    state.plan = std::move(appended.plan);
    state.planChanged();
    state.scheduler->addDynamicTasks(appended.addedSpecs, appended.addedEdges);
}

AppendResult ZorneService::appendTasks(const Plan& plan, const std::vector<Json>& requests, const AppendCaps& caps) const
{
    // Without the chunked engine there is no chunk size to follow.
    chunked::ChunkedEngineHost* host = m_deps.runnerExtensions.chunked;
    const int64_t floor = host ? chunked::agentOutputTokens(host->config()) : 1024;
    return appendDynamicTasks(plan, requests, m_deps.roles, caps, m_deps.sources, floor);
}

// The pointers lead into the run's blackboard, so they are for use at once and not past a change
// to the entries or the end of the run, when the blackboard is moved into the result.
std::vector<const Artifact*> ZorneService::mergeLeaves(const RunState& state) const
{
    std::vector<const Artifact*> leaves;
    for (const auto& [key, artifact] : state.blackboard)
        if (!reserved::isReservedKey(key) && isMergeLeaf(artifact))
            leaves.push_back(&artifact);
    return leaves;
}

// Fetches web material before any task runs and stores it on the blackboard, with the outcome
// noted in the plan's metadata. Metadata is edited directly, so each path calls planChanged
// itself; without it the live view would keep its earlier conversion of the plan.
asio::awaitable<void> ZorneService::runForagePrePhase(RunState& state)
{
    Json& forage = state.plan.mutableMetadata()["forage"];
    if (!m_deps.forager) {
        // A missing forager is no error: the plan records why nothing was fetched and the run goes
        // on.
        forage["foraged"] = false;
        forage["skipNote"] = "web retrieval unsupported in this environment; forage skipped";
        state.planChanged();
        co_return;
    }
    std::vector<std::string> variantTaskIds;
    for (const auto& task : state.plan.tasks)
        variantTaskIds.push_back(task->task_id);
    const ZorneSettings settings = m_deps.settings();
    const bool research = textField(state.plan.meta("workflow"), "mode").value_or("") == "research";
    // Follow-up pages need research mode, the setting switched on and a positive limit; in all
    // other cases, a negative limit included, the count is 0.
    const int followUp = research && settings.researchFollowUpEnabled && settings.researchMaxFollowUpPages > 0
                             ? static_cast<int>(settings.researchMaxFollowUpPages)
                             : 0;
    ForagePhaseOutcome outcome = co_await m_deps.forager->forage(forage, std::move(variantTaskIds), followUp, state.signal);
    for (auto& [key, artifact] : outcome.entries)
        state.blackboard.set(key, std::move(artifact));
    state.plan.mutableMetadata()["forage"] = std::move(outcome.forage);
    state.planChanged();
    log::info(ZORNE_SERVICE_LOG, "{}", outcome.summary);
}

// Drives the run through its phases, then cleans up whether they succeeded or not. Failures inside
// the main try block are kept and rethrown after the cleanup, so callers get either a full result
// or the exception.
asio::awaitable<RunResult> ZorneService::run(Plan plan, std::string userPrompt, RunSpawnOptions spawnOptions, RunOptions options)
{
    // A plan the scheduler could never finish is refused before anything starts.
    requireRunnablePlan(plan);
    // Shared, because m_liveRuns and the baseline coroutine hold the state as well as this
    // function.
    auto state = std::make_shared<RunState>();
    state->runId = plan.run_id;
    state->plan = std::move(plan);
    state->userPrompt = std::move(userPrompt);
    state->spawnOptions = spawnOptions;
    // The signal is never null from here on, which the makeChild call below relies on.
    state->signal = options.signal ? options.signal : CancelSource::create();
    state->costScope = options.costScope;
    // Costs are booked under the run's own id unless the caller chose another. This has to come
    // before makeFitnessGenerate, which copies the scope.
    if (state->costScope.ledgerRunId.empty())
        state->costScope.ledgerRunId = state->runId;
    state->onUpdate = std::move(options.onUpdate);
    state->executor = co_await asio::this_coro::executor;
    state->fitnessGenerate = makeFitnessGenerate(state->signal, state->costScope);
    const std::string runId = state->runId;

    // 1. Start.
    if (m_deps.ledger)
        m_deps.ledger->begin(runId);
    m_deps.control.clear(runId);
    // 2. Runtime pre-flight.
    const gateway::SharedAttachments runAttachments =
        m_deps.runtime.runAttachments ? m_deps.runtime.runAttachments(runId) : nullptr;
    if (planUsesKestrivel(state->plan))
        co_await runKestrivelPreflight(state->plan, m_deps.runtime, m_deps.settings().kestrivelDagRoutingEnabled,
            gateway::attachmentCount(runAttachments), state->signal, m_deps.sources.nowMillis());
    // 3. Deadline.
    m_runDeadlines.erase(runId);
    // The budget starts after the pre-flight, so time spent there is not charged to it: at 10000
    // with a limit of 60000, the deadline is 70000. A missing, zero or negative limit leaves no
    // entry, which deadlineHit reads as no deadline.
    if (state->plan.constraints.max_time_ms && *state->plan.constraints.max_time_ms > 0)
        m_runDeadlines[runId] = m_deps.sources.nowMillis() + *state->plan.constraints.max_time_ms;
    // 4. Scheduler and resume; from here task operations act on the run.
    state->scheduler = std::make_unique<ZorneScheduler>(state->plan);
    // Scheduler and wait group exist before the run enters m_liveRuns, since a task operation that
    // finds the run there needs both.
    state->operations = std::make_unique<WaitGroup>(state->executor);
    m_liveRuns[runId] = state;
    if (options.resume) {
        // Merge, synthesis and baseline of the earlier attempt are left out because this run makes
        // its own; a stale one could otherwise be taken as the final artifact.
        for (const auto& [key, artifact] : options.resume->blackboard)
            if (key != reserved::MERGE_KEY && key != reserved::SYNTHESIS_KEY && key != reserved::BASELINE_KEY)
                state->blackboard.set(key, artifact);
        state->scheduler->hydrate(options.resume->taskStates);
    }
    // 5. Live updates. The state owns them, so they hold it by pointer: a shared one would keep the run alive for good.
    state->live = std::make_unique<LiveUpdates>(state->executor, m_deps.timings.liveCoalesce, [raw = state.get()] { raw->emit(); });
    std::function<void()> unsubscribe;
    // Subscribing calls the listener at once, and requestUpdate ignores calls while live is null,
    // so live has to be set before this or the first update is lost.
    if (state->onUpdate)
        unsubscribe = state->scheduler->subscribe([raw = state.get()] { raw->requestUpdate(); });

    // 6. Forage.
    if (flagField(state->plan.meta("forage"), "requested")) {
        try {
            co_await runForagePrePhase(*state);
            // Shows the foraged entries without waiting for the coalescing delay; no scheduler
            // change has announced them.
            state->emitNow();
        } catch (const std::exception& e) {
            log::warn(ZORNE_SERVICE_LOG, "forage pre-phase failed; running unforaged. ({})", e.what());
        }
    }
    // 7. Baseline, alongside everything that follows.
    WaitGroup baselineGroup(state->executor);
    // A child of the run's signal, so that the cleanup can stop the baseline alone without
    // cancelling the run.
    auto baselineSignal = state->signal->makeChild();
    // Stays empty when no baseline was asked for or it failed, which is how the join below tells
    // whether there is one to report.
    auto baselineResult = std::make_shared<std::optional<BaselineOutcome>>();
    if (state->plan.meta("compareBaseline").is_object()) {
        // Counted before the coroutine is spawned, so a wait cannot find the group empty while the
        // baseline has yet to start. The coroutine refers to baselineGroup, a local, so this
        // function must not leave before done has been called.
        baselineGroup.add();
        BaselineDeps deps{m_deps.gateway, m_deps.models, m_deps.verifier, m_deps.sources, state->costScope};
        asio::co_spawn(
            state->executor,
            [state, deps, baselineSignal, baselineResult, &baselineGroup]() -> asio::awaitable<void> {
                try {
                    *baselineResult = co_await runBaseline(state->userPrompt, state->plan, baselineSignal, deps, state->fitnessGenerate);
                } catch (const std::exception& e) {
                    log::warn("[baselineService]", "baseline run failed; omitting from report ({})", e.what());
                }
                baselineGroup.done();
            },
            asio::detached);
    }

    // The exception is stored because co_await is not allowed inside a catch handler and the
    // cleanup has to wait for several things.
    std::exception_ptr failure;
    RunResult result;
    try {
        // 8. First execution pass.
        co_await runExecutionLoop(state, PassOptions{PassDeadline::Enforced, PassStreaming::Tokens});
        // 9. First merge; 10. conflict spawn.
        co_await firstMerge(state);
        // 11. Leaf grading; 12. merge tree.
        co_await gradeLeavesForMerge(*state);
        co_await runMergeTree(state);
        // 13. Verification of generation 1 and repair.
        std::optional<VerificationOutcome> last;
        // Without a verifier the score stays 0, and generation 1 is still recorded with it.
        double firstScore = 0;
        if (m_deps.verifier) {
            last = co_await verifyPopulation(*state, 1);
            co_await runFailureRepair(state, *last);
            // Read after the repair has been handed the outcome, so a score the repair updates
            // there is the one used.
            firstScore = last->score;
        }
        // Telemetry gets two decimals, 0.8567 becoming 0.86, while runEvolution is given the
        // unrounded score.
        state->telemetry.generations.push_back({1, js::mathRound(firstScore * 100) / 100});
        // 14. Evolution.
        co_await runEvolution(state, firstScore, last);
        // 15. Telemetry of the last verification.
        if (last && last->graded) {
            state->telemetry.verified_output_rate = last->verifiedOutputRate;
            state->telemetry.fitness_counts = last->counts;
            // The rate may be absent even for a graded outcome. A rate of 0.75 with 3 passes and 1
            // failure is logged as 75% (3/4).
            if (last->verifiedOutputRate)
                log::info(ZORNE_SERVICE_LOG, "Verified-output rate: {}% ({}/{} gateable artifacts passed).",
                    static_cast<int64_t>(js::mathRound(*last->verifiedOutputRate * 100)), last->counts.pass,
                    last->counts.pass + last->counts.fail);
            result.verificationIssues = last->issues;
        }
        // 16. Baseline join.
        co_await baselineGroup.wait();
        if (*baselineResult) {
            state->blackboard.set(std::string(reserved::BASELINE_KEY), (*baselineResult)->artifact);
            state->telemetry.baseline = Json{{"verdict", (*baselineResult)->verdict}, {"artifactId", std::string(reserved::BASELINE_KEY)}};
            state->emitNow();
        }
        // The task operations on the run settle before its cost and result are taken.
        state->closing = true;
        // With closing set first, no new operation joins during this wait, so the number pending
        // can only fall.
        co_await state->operations->wait();
        // 17. Telemetry from the plan and the clock.
        const Json& steering = state->plan.meta("steering");
        if (steering.is_array() && !steering.empty()) {
            std::vector<std::string> texts;
            for (const auto& t : steering)
                if (t.is_string())
                    texts.push_back(t.get<std::string>());
            state->telemetry.steering = texts;
        }
        const Json& failovers = state->plan.meta("failovers");
        if (failovers.is_array() && !failovers.empty())
            state->telemetry.failovers = failovers;
        // The same test that set the deadline, so the budget is reported exactly when there was
        // one. It is evaluated here because the cleanup erases the entry and deadlineHit would
        // then answer false.
        if (state->plan.constraints.max_time_ms && *state->plan.constraints.max_time_ms > 0)
            state->telemetry.time_budget = TimeBudgetTelemetry{*state->plan.constraints.max_time_ms, deadlineHit(runId)};
        if (m_deps.ledger)
            if (auto frame = m_deps.ledger->end(runId))
                state->telemetry.cost = frame->toJson();
        // 18. Result.
        result.run_id = runId;
        result.taskStates = state->scheduler->getAllTaskState();
        const Artifact* synthesis = state->blackboard.get(reserved::SYNTHESIS_KEY);
        const Artifact* merged = state->blackboard.get(reserved::MERGE_KEY);
        // The synthesis wins over the merge; with neither, the final artifact is an empty string
        // and the run still succeeds.
        result.finalArtifact = synthesis ? synthesis->content : merged ? merged->content : std::string();
        // A copy, so telemetry added to the state after this line does not reach the result.
        result.telemetry = state->telemetry;
    } catch (...) {
        failure = std::current_exception();
    }

    // 19. Always: let the task operations on a failed run settle, stop the baseline, flush and join the live
    // timer, clear control, the cost frame and the deadline.
    state->closing = true;
    co_await state->operations->wait();
    // Only a failed run gets here with the baseline pending, as the other path has joined it.
    // Cancelling is not enough: the coroutine still uses the local group, so its end is awaited
    // too.
    if (baselineGroup.pending() > 0) {
        baselineSignal->cancel();
        co_await baselineGroup.wait();
    }
    // Live updates and the scheduler listener hold a raw pointer to the state, so the timer is
    // joined before plan and blackboard are moved out below.
    state->live->flush();
    co_await state->live->join();
    // Empty when the caller asked for no updates, and calling an empty std::function throws.
    if (unsubscribe)
        unsubscribe();
    m_deps.control.clear(runId);
    // Closes the frame of a run that failed before its cost was taken; on success it was already
    // ended for the telemetry.
    if (m_deps.ledger)
        m_deps.ledger->end(runId);
    m_runDeadlines.erase(runId);
    if (m_deps.runtime.clearRunAttachments)
        m_deps.runtime.clearRunAttachments(runId);
    // Taken out before plan and blackboard are moved, so no task operation can find a run already
    // emptied. The local pointer keeps the state alive until the return.
    m_liveRuns.erase(runId);
    if (failure)
        std::rethrow_exception(failure);
    result.plan = std::move(state->plan);
    result.blackboard = std::move(state->blackboard);
    co_return result;
}

// Collects what a task takes from its run besides its own spec: the insight note, if the plan has
// one as text, the cost scope, and the attachments kept under the plan's run id.
RunTaskOptions ZorneService::taskOptions(const Plan& plan, const gateway::CostScope& scope) const
{
    RunTaskOptions options;
    const Json& insight = plan.meta("insight");
    if (insight.is_object() && insight.contains("note") && insight["note"].is_string())
        options.insightNote = insight["note"].get<std::string>();
    options.costScope = scope;
    if (m_deps.runtime.runAttachments)
        options.kestrivelAttachments = m_deps.runtime.runAttachments(plan.run_id);
    return options;
}

// Runs one task outside the phases: no scheduler state, telemetry or deadline is touched, and the
// artifact is returned without being put on the blackboard. Plan, task, spec, blackboard and
// prompt are references, so the caller must keep them alive until the awaited call has finished.
asio::awaitable<Artifact> ZorneService::runSingleTask(const Plan& plan, const TaskSpec& task, const AgentSpec& spec,
    const Blackboard& blackboard, const std::string& userPrompt, CancelSignal signal, gateway::CostScope scope)
{
    // The same fallback as in run, so the cost is booked under the plan's run.
    if (scope.ledgerRunId.empty())
        scope.ledgerRunId = plan.run_id;
    RunTaskOptions options = taskOptions(plan, scope);
    // The hooks stay empty, so nothing is streamed while the task runs.
    StreamHooks hooks;
    auto running = m_runner.runTask(task, spec, blackboard, userPrompt, std::move(signal), std::move(hooks),
        std::move(options));
    co_return co_await std::move(running);
}

} // namespace zornes::engine
