#include "core/engine/zorne_service.hpp"

#include "core/engine/agent_prompts.hpp"
#include "core/engine/baseline_service.hpp"
#include "core/engine/generation_score.hpp"
#include "core/engine/graded_artifacts.hpp"
#include "core/engine/merge_tree.hpp"
#include "core/engine/run_clock.hpp"
#include "core/engine/zorne_run_state.hpp"
#include "core/engine/zorne_scheduler.hpp"
#include "core/foundation/js/js_number.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zornes::engine {

namespace asio = boost::asio;

namespace {

constexpr std::string_view ZORNE_SERVICE_LOG = "[ZorneService]";
constexpr int64_t MAX_RETRY_DELAY_MS = 30000;
constexpr size_t STEERING_DIRECTIVES_SHOWN = 3;
/// The spawn caps' slack for conflict spawn and failure repair.
constexpr int64_t REPAIR_AGENT_SLACK = 4;

std::string errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what()[0] ? e.what() : "LLM error";
    } catch (const std::string& text) {
        return text;
    } catch (...) {
        return "LLM error";
    }
}

std::optional<std::string> errorProviderLabel(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const gateway::ProviderQuotaError& e) {
        if (!e.providerLabel().empty())
            return e.providerLabel();
    } catch (...) {
    }
    return std::nullopt;
}

bool isCancelled(const CancelSignal& signal)
{
    return signal && signal->cancelled();
}

} // namespace

const std::string STEERING_MARKER =
    "\n\n[USER STEERING — live directive(s) from the operator; these override conflicting instructions above]:\n";

// ---- Free helpers --------------------------------------------------------------

bool applySteering(TaskSpec& task, Plan& plan, const RunControl& control)
{
    int64_t version = control.directiveVersion(plan.run_id);
    if (version == 0 || (task.steering_version && *task.steering_version == version) || !control.hasDirectives(plan.run_id))
        return false;
    auto directives = control.getDirectives(plan.run_id);
    auto cut = task.description.find(STEERING_MARKER);
    std::string description = cut == std::string::npos ? task.description : task.description.substr(0, cut);
    description += STEERING_MARKER;
    size_t first = directives.size() > STEERING_DIRECTIVES_SHOWN ? directives.size() - STEERING_DIRECTIVES_SHOWN : 0;
    for (size_t i = first; i < directives.size(); ++i)
        description += (i > first ? "\n" : "") + ("- " + directives[i].text);
    task.description = std::move(description);
    task.steering_version = version;
    Json texts = Json::array();
    for (const auto& d : directives)
        texts.push_back(d.text);
    plan.mutableMetadata()["steering"] = texts;
    return true;
}

std::optional<gateway::ModelInfo> pickFailoverModel(const ModelDirectory& models, const std::optional<std::string>& errorProvider,
    const TaskSpec& task)
{
    std::optional<std::string> failing;
    if (errorProvider && !errorProvider->empty())
        failing = js::lowerForMatching(*errorProvider);
    else if (task.model_override)
        if (auto model = models.getModelById(*task.model_override))
            failing = js::lowerForMatching(model->provider);
    for (const auto& candidate : models.resolveMixedRotation("mix:premium")) {
        std::string provider = js::lowerForMatching(candidate.provider);
        if (provider == "webllm")
            continue;
        if (failing && (provider.find(*failing) != std::string::npos || failing->find(provider) != std::string::npos))
            continue;
        return candidate;
    }
    return std::nullopt;
}

asio::awaitable<void> runJudgeTieBreak(std::vector<std::pair<std::string, Json>> verdictsByTask, Blackboard& blackboard,
    std::string userPrompt, FitnessGenerate generate, std::vector<gateway::ModelInfo> rotation, CancelSignal signal)
{
    std::vector<std::string> kinds;
    std::vector<std::vector<std::string>> keysByKind;
    for (const auto& [taskId, verdict] : verdictsByTask) {
        if (!verdict.is_object() || textOr(verdict, "status") != "pass" || taskId == reserved::MERGE_KEY)
            continue;
        const Artifact* artifact = blackboard.get(taskId);
        if (!artifact || artifact->flag("bracketNode") || artifact->flag("baseline"))
            continue;
        auto it = std::find(kinds.begin(), kinds.end(), artifact->kind);
        if (it == kinds.end()) {
            kinds.push_back(artifact->kind);
            keysByKind.emplace_back();
            it = kinds.end() - 1;
        }
        keysByKind[static_cast<size_t>(it - kinds.begin())].push_back(taskId);
    }
    for (size_t k = 0; k < kinds.size(); ++k) {
        if (keysByKind[k].size() < 2)
            continue;
        std::optional<JudgeResult> result;
        std::vector<JudgeCandidate> candidates;
        for (const auto& key : keysByKind[k]) {
            const Artifact* artifact = blackboard.get(key);
            candidates.push_back(JudgeCandidate{artifact->id, artifact->kind, artifact->content});
        }
        const GradedArtifacts judged(blackboard, keysByKind[k]);
        try {
            result = co_await runJudgePanel(userPrompt, candidates, generate, rotation, signal);
        } catch (const std::exception& e) {
            log::warn(ZORNE_SERVICE_LOG, "judge tie-break failed; leaving verified set unranked. ({})", e.what());
            continue;
        }
        if (!result->winner)
            continue;
        for (const auto& key : keysByKind[k]) {
            Artifact* artifact = judged.stillGraded(blackboard, key);
            if (!artifact)
                continue;
            auto pos = std::find(result->order.begin(), result->order.end(), artifact->id);
            Json stamp{{"kind", kinds[k]}, {"rank", pos - result->order.begin()}, {"isWinner", *result->winner == artifact->id},
                {"panel", result->panel}};
            for (const auto& ballot : result->ballots) {
                auto c = std::find_if(ballot.critiques.begin(), ballot.critiques.end(),
                    [&](const auto& entry) { return entry.first == artifact->id; });
                if (c != ballot.critiques.end()) {
                    stamp["critique"] = c->second;
                    break;
                }
            }
            artifact->mutableMetadata()["judge"] = stamp;
        }
    }
}

// ---- ZorneService ---------------------------------------------------------------

ZorneService::ZorneService(EngineDeps deps)
    : m_deps(std::move(deps)), m_runner(m_deps.gateway, m_deps.models, m_deps.settings, m_deps.sources, m_deps.runnerExtensions),
      m_merger(m_deps.workers)
{
}

bool ZorneService::deadlineHit(const std::string& runId) const
{
    auto it = m_runDeadlines.find(runId);
    return it != m_runDeadlines.end() && m_deps.sources.nowMillis() >= it->second;
}

FitnessGenerate ZorneService::makeFitnessGenerate(const CancelSignal& runSignal, const gateway::CostScope& scope) const
{
    gateway::ModelGateway* gatewayPtr = &m_deps.gateway;
    const EngineDeps* deps = &m_deps;
    return [gatewayPtr, deps, runSignal, scope](std::string prompt, FitnessCallOptions options) -> asio::awaitable<FitnessReply> {
        gateway::GenerateOptions call;
        call.modelId = options.modelId;
        call.mode = options.mode.value_or(gateway::AppMode::CODE_GEN);
        if (!call.modelId)
            call.modelId = routedKestrivelCallModel(deps->models, deps->settings(), deps->runtime, *call.mode,
                options.purpose.value_or("text"));
        call.systemInstruction = options.systemInstruction;
        call.maxOutputTokens = options.maxOutputTokens;
        call.temperature = options.temperature;
        call.signal = options.signal ? options.signal : runSignal;
        call.costScope = scope;
        gateway::GenerateResult result = co_await gatewayPtr->generate(std::move(prompt), std::move(call));
        co_return FitnessReply{result.content, result.modelId, result.provider};
    };
}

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
        entry.reason = i < requests.size() && requests[i].contains("reason") && requests[i]["reason"].is_string()
            ? requests[i]["reason"].get<std::string>()
            : std::string();
        entry.role = added[i]->execution.agent_role;
        entry.task_id = added[i]->task_id;
        entry.depends_on = added[i]->depends_on;
        state.telemetry.dynamic_spawns.push_back(std::move(entry));
    }
}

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

AppendResult ZorneService::appendReviewers(RunState& state, std::vector<Json>& requests) const
{
    for (auto& request : requests)
        request = wireRequestToTasks(request, state.plan, state.blackboard);
    const auto n = static_cast<int64_t>(requests.size());
    const int64_t taskCount = static_cast<int64_t>(state.plan.tasks.size());
    AppendCaps caps{std::max(state.plan.constraints.max_agents, taskCount + n) + REPAIR_AGENT_SLACK, state.spawnCount,
        state.spawnOptions.spawnCap()};
    return appendTasks(state.plan, requests, caps);
}

AppendResult ZorneService::appendTasks(const Plan& plan, const std::vector<Json>& requests, const AppendCaps& caps) const
{
    // Without the chunked engine there is no chunk size to follow.
    chunked::ChunkedEngineHost* host = m_deps.runnerExtensions.chunked;
    const int64_t floor = host ? chunked::agentOutputTokens(host->config()) : 1024;
    return appendDynamicTasks(plan, requests, m_deps.roles, caps, m_deps.sources, floor);
}

std::vector<const Artifact*> ZorneService::mergeLeaves(const RunState& state) const
{
    std::vector<const Artifact*> leaves;
    for (const auto& [key, artifact] : state.blackboard)
        if (!reserved::isReservedKey(key) && isMergeLeaf(artifact))
            leaves.push_back(&artifact);
    return leaves;
}

asio::awaitable<void> ZorneService::runForagePrePhase(RunState& state)
{
    Json& forage = state.plan.mutableMetadata()["forage"];
    if (!m_deps.forager) {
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

asio::awaitable<RunResult> ZorneService::run(Plan plan, std::string userPrompt, RunSpawnOptions spawnOptions, RunOptions options)
{
    // A plan the scheduler could never finish is refused before anything starts.
    requireRunnablePlan(plan);
    auto state = std::make_shared<RunState>();
    state->runId = plan.run_id;
    state->plan = std::move(plan);
    state->userPrompt = std::move(userPrompt);
    state->spawnOptions = spawnOptions;
    state->signal = options.signal ? options.signal : CancelSource::create();
    state->costScope = options.costScope;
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
    if (state->plan.constraints.max_time_ms && *state->plan.constraints.max_time_ms > 0)
        m_runDeadlines[runId] = m_deps.sources.nowMillis() + *state->plan.constraints.max_time_ms;
    // 4. Scheduler and resume; from here task operations act on the run.
    state->scheduler = std::make_unique<ZorneScheduler>(state->plan);
    state->operations = std::make_unique<WaitGroup>(state->executor);
    m_liveRuns[runId] = state;
    if (options.resume) {
        for (const auto& [key, artifact] : options.resume->blackboard)
            if (key != reserved::MERGE_KEY && key != reserved::SYNTHESIS_KEY && key != reserved::BASELINE_KEY)
                state->blackboard.set(key, artifact);
        state->scheduler->hydrate(options.resume->taskStates);
    }
    // 5. Live updates.
    state->live = std::make_unique<LiveUpdates>(state->executor, m_deps.timings.liveCoalesce, [state] { state->emit(); });
    std::function<void()> unsubscribe;
    if (state->onUpdate)
        unsubscribe = state->scheduler->subscribe([raw = state.get()] { raw->requestUpdate(); });

    // 6. Forage.
    if (flagField(state->plan.meta("forage"), "requested")) {
        try {
            co_await runForagePrePhase(*state);
            state->emitNow();
        } catch (const std::exception& e) {
            log::warn(ZORNE_SERVICE_LOG, "forage pre-phase failed; running unforaged. ({})", e.what());
        }
    }
    // 7. Baseline, alongside everything that follows.
    WaitGroup baselineGroup(state->executor);
    auto baselineSignal = state->signal->makeChild();
    auto baselineResult = std::make_shared<std::optional<BaselineOutcome>>();
    if (state->plan.meta("compareBaseline").is_object()) {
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

    std::exception_ptr failure;
    RunResult result;
    try {
        // 8. First execution pass.
        co_await runExecutionLoop(state, PassOptions{false, true});
        // 9. First merge; 10. conflict spawn.
        co_await firstMerge(state);
        // 11. Leaf grading; 12. merge tree.
        co_await gradeLeavesForMerge(*state);
        co_await runMergeTree(state);
        // 13. Verification of generation 1 and repair.
        std::optional<VerificationOutcome> last;
        double firstScore = 0;
        if (m_deps.verifier) {
            last = co_await verifyPopulation(*state, 1);
            co_await runFailureRepair(state, *last);
            firstScore = last->score;
        }
        state->telemetry.generations.push_back({1, js::mathRound(firstScore * 100) / 100});
        // 14. Evolution.
        co_await runEvolution(state, firstScore, last);
        // 15. Telemetry of the last verification.
        if (last && last->graded) {
            state->telemetry.verified_output_rate = last->verifiedOutputRate;
            state->telemetry.fitness_counts = last->counts;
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
        result.finalArtifact = synthesis ? synthesis->content : merged ? merged->content : std::string();
        result.telemetry = state->telemetry;
    } catch (...) {
        failure = std::current_exception();
    }

    // 19. Always: let the task operations on a failed run settle, stop the baseline, flush and join the live
    // timer, clear control, the cost frame and the deadline.
    state->closing = true;
    co_await state->operations->wait();
    if (baselineGroup.pending() > 0) {
        baselineSignal->cancel();
        co_await baselineGroup.wait();
    }
    state->live->flush();
    co_await state->live->join();
    if (unsubscribe)
        unsubscribe();
    m_deps.control.clear(runId);
    if (m_deps.ledger)
        m_deps.ledger->end(runId);
    m_runDeadlines.erase(runId);
    if (m_deps.runtime.clearRunAttachments)
        m_deps.runtime.clearRunAttachments(runId);
    m_liveRuns.erase(runId);
    if (failure)
        std::rethrow_exception(failure);
    result.plan = std::move(state->plan);
    result.blackboard = std::move(state->blackboard);
    co_return result;
}

// ---- Execution pass ---------------------------------------------------------------

asio::awaitable<void> ZorneService::runExecutionLoop(std::shared_ptr<RunState> state, PassOptions pass)
{
    const ZorneSettings settings = m_deps.settings();
    const int64_t workers = workerCountFor(static_cast<int64_t>(state->plan.tasks.size()), settings);
    const int64_t retries = settings.maxTaskRetries;
    const auto stagger = std::min(m_deps.timings.maxStagger, m_deps.timings.staggerSpan / workers);
    const int64_t upperStart = std::max<int64_t>(1, (workers + 1) / 2);

    WaitGroup group(state->executor);
    for (int64_t i = 0; i < workers; ++i) {
        group.add();
        asio::co_spawn(
            state->executor,
            [this, state, pass, i, upperStart, stagger, retries, &group]() -> asio::awaitable<void> {
                try {
                    co_await worker(state, pass, i, upperStart, stagger * i, retries);
                } catch (const std::exception& e) {
                    log::error(ZORNE_SERVICE_LOG, "worker {} stopped: {}", i, e.what());
                }
                group.done();
            },
            asio::detached);
    }
    co_await group.wait();

    if (!pass.ignoreDeadline && deadlineHit(state->runId) && !isCancelled(state->signal)) {
        // Every task queued now is settled, also those the first settlements would abort.
        auto queued = state->scheduler->idsWithStatus(TaskStatus::Queued);
        for (const auto& id : queued)
            state->scheduler->markTaskFailed(id, std::string(WALL_CLOCK_ERROR));
        if (!queued.empty())
            log::info(ZORNE_SERVICE_LOG, "wall-clock budget hit: {} queued task(s) settled for resume.", queued.size());
    }
}

asio::awaitable<void> ZorneService::worker(std::shared_ptr<RunState> state, PassOptions pass, int64_t index,
    int64_t upperStart, std::chrono::milliseconds startDelay, int64_t retries)
{
    if (startDelay.count() > 0) {
        bool started = co_await cancellableSleep(startDelay, state->signal);
        if (!started)
            co_return;
    }
    while (!state->scheduler->isComplete()) {
        if (isCancelled(state->signal) || (!pass.ignoreDeadline && deadlineHit(state->runId)))
            co_return;
        if (m_deps.control.isPaused(state->runId)) {
            co_await m_deps.control.waitWhilePaused(state->runId, state->signal, m_deps.timings.pausePoll);
            if (isCancelled(state->signal))
                co_return;
            continue;
        }
        if (index >= upperStart && !m_deps.models.penalizedProviders().empty()) {
            co_await cancellableSleep(m_deps.timings.penaltyBackoff, state->signal);
            continue;
        }
        // Taking a task has no wait in between, so two workers never take the same one.
        TaskPtr task = state->scheduler->takeNextReady();
        if (!task) {
            co_await cancellableSleep(m_deps.timings.idlePoll, state->signal);
            continue;
        }
        if (applySteering(*task, state->plan, m_deps.control))
            state->planChanged();
        co_await runOneTask(state, task, pass, retries);
    }
}

asio::awaitable<void> ZorneService::runOneTask(std::shared_ptr<RunState> state, TaskPtr task, PassOptions pass, int64_t retries)
{
    const std::string& id = task->task_id;
    std::optional<AgentSpec> spec;
    if (const AgentSpec* planned = state->plan.agentSpecFor(task->execution.agent_role))
        spec = *planned;
    else if (m_deps.roles)
        spec = m_deps.roles(task->execution.agent_role);
    if (!spec) {
        state->scheduler->markTaskFailed(id, "Agent spec not found for role " + task->execution.agent_role);
        co_return;
    }

    StreamHooks hooks;
    if (pass.stream && state->onUpdate) {
        hooks.onToken = [raw = state.get(), id](std::string_view piece) {
            raw->streamBuffer(id, true)->append(piece);
            raw->requestUpdate();
        };
        hooks.onReset = [raw = state.get(), id] {
            if (std::string* buffer = raw->streamBuffer(id, false))
                buffer->clear();
        };
    }
    RunTaskOptions runOptions = taskOptions(state->plan, state->costScope);

    bool failedOver = false;
    std::string lastError = "LLM error";
    for (int64_t attempt = 0; attempt <= retries; ++attempt) {
        if (isCancelled(state->signal))
            co_return;
        std::exception_ptr error;
        try {
            Artifact artifact = co_await m_runner.runTask(*task, *spec, state->blackboard, state->userPrompt, state->signal,
                hooks, runOptions);
            state->dropStream(id);
            state->blackboard.set(id, std::move(artifact));
            state->scheduler->markTaskDone(id);
            co_return;
        } catch (...) {
            error = std::current_exception();
        }
        state->dropStream(id);
        lastError = errorText(error);
        if (isCancelled(state->signal))
            co_return;
        ErrorClassification cls = m_deps.models.classifyProviderError(error);
        if (cls.retryable && (cls.errorClass == "rate_limit" || cls.errorClass == "transient") && attempt < retries) {
            double cap = std::min<double>(MAX_RETRY_DELAY_MS, static_cast<double>(cls.baseDelayMs) * std::pow(2.0, attempt));
            auto delay = static_cast<int64_t>(std::floor(m_deps.sources.random() * cap));
            log::info(ZORNE_SERVICE_LOG, "task {} {} failure (attempt {}/{}); retrying in {}ms", id, cls.errorClass, attempt + 1, retries + 1, delay);
            bool waited = co_await cancellableSleep(std::chrono::milliseconds(delay), state->signal);
            if (!waited)
                co_return;
            continue;
        }
        if (cls.errorClass == "quota" && m_deps.settings().providerFailoverEnabled && !failedOver) {
            auto providerLabel = errorProviderLabel(error);
            if (auto model = pickFailoverModel(m_deps.models, providerLabel, *task)) {
                task->model_override = model->id;
                Json entry{{"task_id", id}};
                if (providerLabel)
                    entry["fromProvider"] = *providerLabel;
                entry["toModelId"] = model->id;
                entry["toProvider"] = model->provider;
                Json& metadata = state->plan.mutableMetadata();
                if (!metadata.contains("failovers") || !metadata["failovers"].is_array())
                    metadata["failovers"] = Json::array();
                metadata["failovers"].push_back(entry);
                state->planChanged();
                log::info(ZORNE_SERVICE_LOG, "task {} quota failure — failing over to {} ({}).", id, model->id, model->provider);
                failedOver = true;
                --attempt;
                continue;
            }
        }
        break;
    }
    state->scheduler->markTaskFailed(id, lastError);
}

// ---- Merge, conflict spawn, grading ------------------------------------------------

asio::awaitable<void> ZorneService::firstMerge(std::shared_ptr<RunState> state)
{
    std::vector<const Artifact*> artifacts;
    for (const auto& [key, artifact] : state->blackboard)
        if (key != reserved::BASELINE_KEY && key != reserved::MERGE_KEY && key != reserved::SYNTHESIS_KEY)
            artifacts.push_back(&artifact);
    MergeResult merged = co_await m_merger.merge(artifacts);
    state->blackboard.set(std::string(reserved::MERGE_KEY),
        Artifact{std::string(reserved::MERGE_ARTIFACT_ID), std::string(reserved::MERGE_TASK_ID), "markdown", merged.content,
            std::nullopt, m_deps.sources.nowMillis()});
    state->requestUpdate();
    if (merged.conflictReport && state->spawnOptions.allowDynamicSpawn && m_deps.spawnEngine)
        co_await conflictSpawn(state, *merged.conflictReport);
}

asio::awaitable<void> ZorneService::conflictSpawn(std::shared_ptr<RunState> state, const ConflictReport& report)
{
    SpawnContext context = spawnContext(*state);
    context.mergeConflictReport = report;
    auto requests = co_await m_deps.spawnEngine->decide(context);
    if (requests.empty())
        co_return;
    auto appended = appendReviewers(*state, requests);
    if (appended.error)
        co_return;
    const auto n = static_cast<int64_t>(requests.size());
    state->plan = std::move(appended.plan);
    state->planChanged();
    state->scheduler->addDynamicTasks(appended.addedSpecs, appended.addedEdges);
    state->spawnCount += n;
    co_await runExecutionLoop(state, PassOptions{false, true});
    std::vector<const Artifact*> artifacts;
    for (const auto& [key, artifact] : state->blackboard)
        if (key != reserved::MERGE_KEY && key != reserved::BASELINE_KEY)
            artifacts.push_back(&artifact);
    MergeResult merged = co_await m_merger.merge(artifacts);
    state->blackboard.find(reserved::MERGE_KEY)->content = merged.content;
}

asio::awaitable<void> ZorneService::gradeLeavesForMerge(RunState& state)
{
    const ZorneSettings settings = m_deps.settings();
    if (!m_deps.verifier || !settings.fitnessEnabled || !settings.bracketMergeEnabled)
        co_return;
    std::vector<std::string> keys;
    for (const auto& [key, artifact] : state.blackboard)
        if (!reserved::isReservedKey(key) && isMergeLeaf(artifact) && artifact.meta("fitness").is_null())
            keys.push_back(key);
    if (keys.size() < 2)
        co_return;
    try {
        const GradedArtifacts graded(state.blackboard, keys);
        auto outcome = co_await m_deps.verifier->verify(keys, state.plan, state.blackboard, state.signal, state.fitnessGenerate);
        std::vector<std::pair<std::string, Json>> stamped;
        for (const auto& [taskId, verdict] : outcome.verdictsByTask)
            if (Artifact* artifact = graded.stillGraded(state.blackboard, taskId)) {
                artifact->mutableMetadata()["fitness"] = verdict;
                stamped.emplace_back(taskId, verdict);
            }
        log::info(ZORNE_SERVICE_LOG, "Pre-merge leaf grading — {}", outcome.summaryLine);
        state.emitNow();
        co_await runJudgeTieBreak(std::move(stamped), state.blackboard, state.userPrompt, state.fitnessGenerate,
            m_deps.models.resolveMixedRotation("mix:premium"), state.signal);
        state.emitNow();
    } catch (const std::exception& e) {
        log::warn(ZORNE_SERVICE_LOG, "pre-merge leaf grading failed; synthesizing unweighted. ({})", e.what());
    }
}

// ---- Merge tree -----------------------------------------------------------------------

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

asio::awaitable<Artifact> ZorneService::runSingleTask(const Plan& plan, const TaskSpec& task, const AgentSpec& spec,
    const Blackboard& blackboard, const std::string& userPrompt, CancelSignal signal, gateway::CostScope scope)
{
    if (scope.ledgerRunId.empty())
        scope.ledgerRunId = plan.run_id;
    RunTaskOptions options = taskOptions(plan, scope);
    StreamHooks hooks;
    auto running = m_runner.runTask(task, spec, blackboard, userPrompt, std::move(signal), std::move(hooks),
        std::move(options));
    co_return co_await std::move(running);
}

asio::awaitable<void> ZorneService::runMergeTree(std::shared_ptr<RunState> state)
{
    const ZorneSettings settings = m_deps.settings();
    if (!settings.bracketMergeEnabled || !state->spawnOptions.allowDynamicSpawn)
        co_return;
    std::vector<std::string> current;
    for (const auto& [key, artifact] : state->blackboard)
        if (!reserved::isReservedKey(key) && isMergeLeaf(artifact))
            current.push_back(key);
    if (current.size() < 2)
        co_return;
    BracketMergeTelemetry record;
    record.levels.push_back(static_cast<int64_t>(current.size()));
    int64_t levelsDone = 0;
    const std::string role = mergeTreeRole(state->plan, current);
    const int64_t cap = state->spawnOptions.spawnCap();

    while (current.size() > 1 && levelsDone < settings.mergeMaxDepth && !isCancelled(state->signal)) {
        std::vector<MergeLeafEntry> entries;
        for (const auto& id : current)
            if (const Artifact* artifact = state->blackboard.get(id))
                entries.push_back(mergeLeafEntry(id, *artifact));
        GroupingResult grouping = groupBracketLeaves(entries, settings.mergeGroupSize);
        if (grouping.groups.empty())
            break;
        const int64_t level = levelsDone + 1;
        std::vector<Json> requests;
        for (const auto& group : grouping.groups) {
            // Only finished members are dependencies; a failed member's fallback node stays an input.
            std::vector<std::string> deps;
            for (const auto& member : group.memberIds)
                if (const TaskState* s = state->scheduler->getTaskState(member); s && s->status == TaskStatus::Done)
                    deps.push_back(member);
            requests.push_back(toJson(buildBracketSynthesisRequest(group, role, level, settings.mergerPromptEnabled, deps)));
        }
        const auto n = static_cast<int64_t>(requests.size());
        state->plan.constraints.max_agents = static_cast<int64_t>(state->plan.tasks.size()) + n + cap;
        state->planChanged();
        auto appended = appendTasks(state->plan, requests, AppendCaps{state->plan.constraints.max_agents, 0, n});
        if (appended.error) {
            log::warn(ZORNE_SERVICE_LOG, "bracket merge level {} append skipped: {}", level, *appended.error);
            break;
        }
        for (const auto& spec : appended.addedSpecs)
            spec->extra[MERGE_TREE_LEVEL_KEY] = level;
        state->plan = std::move(appended.plan);
        state->planChanged();
        state->scheduler->addDynamicTasks(appended.addedSpecs, appended.addedEdges);
        recordSpawns(*state, appended.addedSpecs, requests, "bm", level);
        co_await runExecutionLoop(state, PassOptions{true, false});
        record.synthesisCalls += n;

        for (size_t i = 0; i < appended.addedSpecs.size(); ++i) {
            const std::string& taskId = appended.addedSpecs[i]->task_id;
            const MergeGroup& group = grouping.groups[i];
            Artifact* node = state->blackboard.find(taskId);
            const TaskState* taskState = state->scheduler->getTaskState(taskId);
            if (node && taskState && taskState->status == TaskStatus::Done) {
                RationaleSplit split = splitMergeRationale(node->content);
                node->content = split.content;
                Json& meta = node->mutableMetadata();
                meta["bracketNode"] = true;
                meta["mergeLevel"] = level;
                meta["mergeGroupMembers"] = group.memberIds;
                if (split.rationale)
                    meta["mergeRationale"] = *split.rationale;
                if (!meta.contains("judge")) {
                    std::optional<int64_t> best;
                    for (const auto& member : group.memberIds)
                        if (const Artifact* m = state->blackboard.get(member))
                            if (auto rank = mergeLeafEntry(member, *m).judgeRank; rank && (!best || *rank < *best))
                                best = rank;
                    if (best)
                        meta["judge"] = Json{{"kind", group.kind}, {"rank", *best}, {"isWinner", false}, {"panel", "inherited"}};
                }
            } else {
                state->blackboard.set(taskId, bracketFallbackNode(taskId, group, level, state->blackboard, m_deps.sources.nowMillis()));
            }
        }
        std::vector<std::string> next = appended.addedTaskIds;
        next.insert(next.end(), grouping.passthrough.begin(), grouping.passthrough.end());
        current = std::move(next);
        record.levels.push_back(static_cast<int64_t>(current.size()));
        ++levelsDone;
        state->requestUpdate();
    }
    if (record.synthesisCalls == 0)
        co_return;
    if (auto synthesis = buildSynthesis(current, state->blackboard, m_deps.sources.nowMillis()))
        state->blackboard.set(std::string(reserved::SYNTHESIS_KEY), std::move(*synthesis));
    std::string levels;
    for (size_t i = 0; i < record.levels.size(); ++i)
        levels += (i ? " → " : "") + std::to_string(record.levels[i]);
    size_t s = record.levels.size() - 1;
    log::info(ZORNE_SERVICE_LOG, "Bracket merge: {} over {} level{} ({} synthesis call{}).", levels, s, s == 1 ? "" : "s",
        record.synthesisCalls, record.synthesisCalls == 1 ? "" : "s");
    state->telemetry.bracket_merge = std::move(record);
    state->emitNow();
}

// ---- Verification, repair, evolution ---------------------------------------------------

asio::awaitable<VerificationOutcome> ZorneService::verifyPopulation(RunState& state, int64_t generation)
{
    const ZorneSettings settings = m_deps.settings();
    if (!settings.fitnessEnabled) {
        const Artifact* merged = state.blackboard.get(reserved::MERGE_KEY);
        // Built before the wait: GCC 12 destroys a conditional's temporary twice inside co_await.
        std::string mergedContent = merged ? merged->content : std::string();
        auto outcome = co_await m_deps.verifier->legacyCheck(std::move(mergedContent), state.signal);
        outcome.score = 0;
        co_return outcome;
    }
    std::vector<std::string> keys;
    for (const auto& [key, artifact] : state.blackboard)
        if (!reserved::isReservedKey(key) && !artifact.flag("bracketNode") && !artifact.flag("baseline"))
            keys.push_back(key);
    const GradedArtifacts graded(state.blackboard, keys);
    auto outcome = co_await m_deps.verifier->verify(keys, state.plan, state.blackboard, state.signal, state.fitnessGenerate);
    outcome.score = generationScore(outcome.verdictsByTask);
    std::vector<std::pair<std::string, Json>> stamped;
    for (const auto& [taskId, verdict] : outcome.verdictsByTask)
        if (Artifact* artifact = graded.stillGraded(state.blackboard, taskId)) {
            Json& meta = artifact->mutableMetadata();
            meta["fitness"] = verdict;
            if (!meta.contains("generation"))
                meta["generation"] = generation;
            stamped.emplace_back(taskId, verdict);
        }
    log::info(ZORNE_SERVICE_LOG, "Gen {} — {}", generation, outcome.summaryLine);
    state.emitNow();
    co_await runJudgeTieBreak(std::move(stamped), state.blackboard, state.userPrompt, state.fitnessGenerate,
        m_deps.models.resolveMixedRotation("mix:premium"), state.signal);
    co_return outcome;
}

asio::awaitable<void> ZorneService::runFailureRepair(std::shared_ptr<RunState> state, const VerificationOutcome& outcome)
{
    if (outcome.passesVerification || !state->spawnOptions.allowDynamicSpawn || !m_deps.spawnEngine)
        co_return;
    SpawnContext context = spawnContext(*state);
    context.verifierIssues = outcome.issues;
    if (const Artifact* merged = state->blackboard.get(reserved::MERGE_KEY))
        context.mergedContent = merged->content;
    auto requests = co_await m_deps.spawnEngine->decide(context);
    if (requests.empty())
        co_return;
    auto appended = appendReviewers(*state, requests);
    if (appended.error) {
        log::warn(ZORNE_SERVICE_LOG, "failure-repair mutation skipped: {}", *appended.error);
        co_return;
    }
    const auto n = static_cast<int64_t>(requests.size());
    state->plan = std::move(appended.plan);
    state->planChanged();
    state->scheduler->addDynamicTasks(appended.addedSpecs, appended.addedEdges);
    state->telemetry.dynamic_agents_spawned += n;
    recordSpawns(*state, appended.addedSpecs, requests, "fr", 0);
    co_await runExecutionLoop(state, PassOptions{false, false});
    state->spawnCount += n;
}

asio::awaitable<void> ZorneService::runEvolution(std::shared_ptr<RunState> state, double firstScore,
    std::optional<VerificationOutcome>& last)
{
    const ZorneSettings settings = m_deps.settings();
    const bool fitness = settings.fitnessEnabled && m_deps.verifier;
    const bool on = settings.maxGenerations > 0 && fitness && state->spawnOptions.allowDynamicSpawn && m_deps.spawnEngine;
    std::string reason;
    if (!on) {
        reason = settings.maxGenerations == 0 ? "evolution off" : !fitness ? "fitness off" : "evolution off";
    } else {
        double previous = firstScore;
        for (int64_t cycle = 0;; ++cycle) {
            if (cycle >= settings.maxGenerations) {
                reason = "budget";
                break;
            }
            if (isCancelled(state->signal)) {
                reason = "cancelled";
                break;
            }
            if (deadlineHit(state->runId)) {
                reason = "time_budget";
                break;
            }
            SpawnContext context = spawnContext(*state);
            context.generationComplete = true;
            context.generation = cycle;
            if (last)
                context.fitnessByTask = last->verdictsByTask;
            auto requests = co_await m_deps.spawnEngine->decide(context);
            if (isCancelled(state->signal)) {
                reason = "cancelled";
                break;
            }
            if (requests.empty()) {
                reason = "converged";
                break;
            }
            const auto n = static_cast<int64_t>(requests.size());
            state->plan.constraints.max_agents = static_cast<int64_t>(state->plan.tasks.size()) + n + state->spawnOptions.spawnCap();
            state->planChanged();
            auto appended = appendTasks(state->plan, requests, AppendCaps{state->plan.constraints.max_agents, 0, n});
            if (appended.error) {
                log::warn(ZORNE_SERVICE_LOG, "breeding mutation skipped: {}", *appended.error);
                reason = "append error";
                break;
            }
            state->plan = std::move(appended.plan);
            state->planChanged();
            state->scheduler->addDynamicTasks(appended.addedSpecs, appended.addedEdges);
            state->telemetry.dynamic_agents_spawned += n;
            recordSpawns(*state, appended.addedSpecs, requests, "gen", 0);
            co_await runExecutionLoop(state, PassOptions{false, true});
            if (isCancelled(state->signal)) {
                reason = "cancelled";
                break;
            }
            auto leaves = mergeLeaves(*state);
            MergeResult merged = co_await m_merger.merge(leaves);
            Artifact* mergedEntry = state->blackboard.find(reserved::MERGE_KEY);
            mergedEntry->content = merged.content;
            mergedEntry->timestamp = m_deps.sources.nowMillis();
            co_await runMergeTree(state);
            const int64_t generation = cycle + 2;
            last = co_await verifyPopulation(*state, generation);
            co_await runFailureRepair(state, *last);
            state->telemetry.generations.push_back({generation, js::mathRound(last->score * 100) / 100});
            if (!improvedOver(last->score, previous)) {
                reason = "plateau";
                break;
            }
            previous = last->score;
        }
    }
    if (!reason.empty())
        state->telemetry.evolution_stopped_reason = reason;
    if (state->telemetry.generations.size() > 1 || on) {
        std::string line;
        for (size_t i = 0; i < state->telemetry.generations.size(); ++i)
            line += (i ? " · " : "") + fmt::format("Gen {} {}", state->telemetry.generations[i].generation,
                                            js::toFixed(state->telemetry.generations[i].score, 2));
        log::info(ZORNE_SERVICE_LOG, "Generations: {}{}", line, reason.empty() ? "" : " (" + reason + ")");
    }
}

} // namespace zornes::engine
