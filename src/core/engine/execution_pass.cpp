// The execution pass of a run: workers take ready tasks from the scheduler,
// apply the live steering, and run each task with retries of rate-limit and
// transient failures and one failover on a quota failure. Workers still in
// their start delay or idle poll when the pass has nothing left stop at once.
// Core thread only.

#include "core/engine/zorne_service.hpp"

#include "core/engine/run_clock.hpp"
#include "core/engine/zorne_run_state.hpp"
#include "core/engine/zorne_scheduler.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <cmath>

namespace zornes::engine {

namespace asio = boost::asio;

namespace {

// Bounds the exponential backoff before the random factor is applied, so no actual wait exceeds
// it.
constexpr int64_t MAX_RETRY_DELAY_MS = 30000;
// Limits what a task's description shows; the plan's metadata keeps every directive.
constexpr size_t STEERING_DIRECTIVES_SHOWN = 3;

// Turns whatever was thrown into text for the task's failure. An exception with an empty message,
// or one of an unknown type, becomes "LLM error".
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

// Only a quota error with a label names its provider; other errors give nothing, and
// `pickFailoverModel` then falls back on the task's own model.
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

} // namespace

// Also the cut point by which `applySteering` finds and replaces an earlier block. A description
// that holds a differently worded marker would keep its old block and gain a second one.
const std::string STEERING_MARKER =
    "\n\n[USER STEERING — live directive(s) from the operator; these override conflicting instructions above]:\n";

// Rewrites the task's description with the newest directives and returns whether anything changed,
// so the caller knows to announce the plan. The version stored on the task stops the same
// directives from being applied twice.
bool applySteering(TaskSpec& task, Plan& plan, const RunControl& control)
{
    int64_t version = control.directiveVersion(plan.run_id);
    if (version == 0 || (task.steering_version && *task.steering_version == version) || !control.hasDirectives(plan.run_id))
        return false;
    auto directives = control.getDirectives(plan.run_id);
    // Drops the block of an earlier version, so repeated steering replaces the text instead of
    // piling up.
    auto cut = task.description.find(STEERING_MARKER);
    std::string description = cut == std::string::npos ? task.description : task.description.substr(0, cut);
    description += STEERING_MARKER;
    // Five directives give a first index of 2, so the third to the fifth are shown; three or fewer
    // are all shown.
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

// Picks the first model in the rotation whose provider is not the failing one. The error's label
// counts before the provider of the task's model override; with neither known, no provider is
// ruled out as failing.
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
        // Matches either way round, since a label and a provider name may differ in length: "acme
        // cloud" rules out "acme" and the reverse. Once a failing provider is known, a candidate
        // with an empty provider matches too and is skipped.
        if (failing && (provider.find(*failing) != std::string::npos || failing->find(provider) != std::string::npos))
            continue;
        return candidate;
    }
    return std::nullopt;
}

asio::awaitable<void> ZorneService::runExecutionLoop(std::shared_ptr<RunState> state, PassOptions pass)
{
    const ZorneSettings settings = m_deps.settings();
    const int64_t workers = workerCountFor(static_cast<int64_t>(state->plan.tasks.size()), settings);
    const int64_t retries = settings.maxTaskRetries;
    // Divides by the worker count, which must be at least 1. A span of 1000 ms over 4 workers
    // gives steps of 250 ms, so they start at 0, 250, 500 and 750 ms unless the maximum is
    // smaller.
    const auto stagger = std::min(m_deps.timings.maxStagger, m_deps.timings.staggerSpan / workers);
    // Workers from this index on hold back while a provider is penalized: 4 workers give 2, 5 give
    // 3. It is at least 1, so worker 0 always keeps going.
    const int64_t upperStart = std::max<int64_t>(1, (workers + 1) / 2);

    // The workers use this by reference, which holds because the frame waits for all of them
    // below.
    WaitGroup group(state->executor);
    // Shared with the workers: when the executor is torn down with them asleep, this frame may go first.
    auto idle = std::make_shared<SleepGroup>();
    for (int64_t i = 0; i < workers; ++i) {
        group.add();
        asio::co_spawn(
            state->executor,
            [this, state, pass, i, upperStart, stagger, retries, &group, idle]() -> asio::awaitable<void> {
                // Keeps a worker that throws an exception from skipping `group.done()`, which
                // would leave the wait below hanging.
                try {
                    co_await worker(state, pass, i, upperStart, stagger * i, retries, idle.get());
                } catch (const std::exception& e) {
                    log::error(ZORNE_SERVICE_LOG, "worker {} stopped: {}", i, e.what());
                }
                group.done();
            },
            asio::detached);
    }
    co_await group.wait();

    // Comes after every worker has ended, so none can take a task while the queue is being
    // settled. A cancelled run is left out and its queued tasks keep their status.
    if (pass.deadline == PassDeadline::Enforced && deadlineHit(state->runId) && !isCancelled(state->signal)) {
        // Every task queued now is settled, also those the first settlements would abort.
        auto queued = state->scheduler->idsWithStatus(TaskStatus::Queued);
        for (const auto& id : queued)
            state->scheduler->markTaskFailed(id, std::string(WALL_CLOCK_ERROR));
        if (!queued.empty())
            log::info(ZORNE_SERVICE_LOG, "wall-clock budget hit: {} queued task(s) settled for resume.", queued.size());
    }
}

// Takes and runs tasks one after another until the scheduler is complete, or a cancel or an
// enforced deadline ends it. After every wait the loop starts over, because any of these
// conditions may have changed meanwhile.
asio::awaitable<void> ZorneService::worker(std::shared_ptr<RunState> state, PassOptions pass, int64_t index,
    int64_t upperStart, std::chrono::milliseconds startDelay, int64_t retries, SleepGroup* idle)
{
    if (startDelay.count() > 0 && !state->scheduler->isComplete()) {
        bool started = co_await cancellableSleep(startDelay, state->signal, idle);
        if (!started)
            co_return;
    }
    while (!state->scheduler->isComplete()) {
        // The deadline is looked at between tasks, so a task already started is not cut off here.
        if (isCancelled(state->signal) || (pass.deadline == PassDeadline::Enforced && deadlineHit(state->runId)))
            co_return;
        if (m_deps.control.isPaused(state->runId)) {
            co_await m_deps.control.waitWhilePaused(state->runId, state->signal, m_deps.timings.pausePoll);
            if (isCancelled(state->signal))
                co_return;
            continue;
        }
        // Lowers the load while any provider is penalized. This sleep is not in the idle group, so
        // such a worker may notice the end of the pass only after its backoff.
        if (index >= upperStart && !m_deps.models.penalizedProviders().empty()) {
            co_await cancellableSleep(m_deps.timings.penaltyBackoff, state->signal);
            continue;
        }
        // Taking a task has no wait in between, so two workers never take the same one.
        TaskPtr task = state->scheduler->takeNextReady();
        // Nothing is ready although the pass is not complete, for instance while other workers
        // still run the tasks these depend on.
        if (!task) {
            co_await cancellableSleep(m_deps.timings.idlePoll, state->signal, idle);
            continue;
        }
        // Applied just before the task runs, so new directives reach the tasks taken from now on,
        // not those already running.
        if (applySteering(*task, state->plan, m_deps.control))
            state->planChanged();
        co_await runOneTask(state, task, pass, retries);
    }
    // The first worker to see completion wakes those still asleep. Workers that leave on a cancel
    // or the deadline do not pass here.
    idle->wakeAll();
}

// Ends with the task marked done or failed, except on a cancel, which returns without settling it.
asio::awaitable<void> ZorneService::runOneTask(std::shared_ptr<RunState> state, TaskPtr task, PassOptions pass, int64_t retries)
{
    const std::string& id = task->task_id;
    // The plan's own spec goes before the role lookup. It is copied, so it stays valid if the plan
    // changes during the waits below.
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
    if (pass.streaming == PassStreaming::Tokens && state->onUpdate) {
        // A raw pointer is enough because this coroutine's own `state` keeps the run alive while
        // the task streams.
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
    // Counts retries, not tries: `retries` of 2 allows three attempts.
    for (int64_t attempt = 0; attempt <= retries; ++attempt) {
        if (isCancelled(state->signal))
            co_return;
        // Kept outside the catch block because the handling below has to await, which a handler
        // cannot do.
        std::exception_ptr error;
        try {
            Artifact artifact = co_await m_runner.runTask(*task, *spec, state->blackboard, state->userPrompt, state->signal,
                hooks, runOptions);
            state->dropStream(id);
            state->blackboard.set(id, std::move(artifact));
            // Marked done only after the artifact is stored, so a task released by this one finds
            // its input on the blackboard.
            state->scheduler->markTaskDone(id);
            co_return;
        } catch (...) {
            error = std::current_exception();
        }
        state->dropStream(id);
        lastError = errorText(error);
        // An error that arrives with a cancel is not booked as a failure of the task.
        if (isCancelled(state->signal))
            co_return;
        ErrorClassification cls = m_deps.models.classifyProviderError(error);
        if (cls.retryable && (cls.errorClass == "rate_limit" || cls.errorClass == "transient") && attempt < retries) {
            // Doubles with each attempt: a base of 1000 ms gives 8000 at attempt 3, and 32000 at
            // attempt 5 is cut to 30000. The random factor then spreads the workers; 0.5 turns
            // 8000 into 4000.
            double cap = std::min<double>(MAX_RETRY_DELAY_MS, static_cast<double>(cls.baseDelayMs) * std::pow(2.0, attempt));
            auto delay = static_cast<int64_t>(std::floor(m_deps.sources.random() * cap));
            log::info(ZORNE_SERVICE_LOG, "task {} {} failure (attempt {}/{}); retrying in {}ms", id, cls.errorClass, attempt + 1, retries + 1, delay);
            bool waited = co_await cancellableSleep(std::chrono::milliseconds(delay), state->signal);
            if (!waited)
                co_return;
            continue;
        }
        // Settings are read afresh here, so failover can be switched during a pass, while the
        // retry count was fixed at its start. With no other model to pick, the task fails below.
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
                // Anything under this key that is not an array is replaced, so the append below
                // always has one to add to.
                if (!metadata.contains("failovers") || !metadata["failovers"].is_array())
                    metadata["failovers"] = Json::array();
                metadata["failovers"].push_back(entry);
                state->planChanged();
                log::info(ZORNE_SERVICE_LOG, "task {} quota failure — failing over to {} ({}).", id, model->id, model->provider);
                failedOver = true;
                // Cancels out the loop's increment, so the failover does not use up a retry: at
                // attempt 2 it drops to 1 and the next turn is 2 again.
                --attempt;
                continue;
            }
        }
        // Reached when the error is not worth a retry, the retries are used up, or a quota failure
        // has no failover left.
        break;
    }
    state->scheduler->markTaskFailed(id, lastError);
}

} // namespace zornes::engine
