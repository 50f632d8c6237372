// `handleSend`: the one entry of every run start. Refuses an empty prompt, a
// second run while one is in flight and a worker role without a usable model;
// sets the in-flight flag, the run id and its cancel handle before its first
// wait; assembles the prompt and builds the plan with planning's builders
// (telling the page while planning waits on a model) and has the screen's
// opening view made on a worker; saves the record "executing" and hands the
// plan to the run driver or the tool execution path. Cancel pressed while the plan is made ends the send with nothing
// started or stored.
#include "core/runs/run_lifecycle.hpp"

#include "core/chunked/markovian_config.hpp"
#include "core/engine/task_graph.hpp"
#include "core/foundation/exception_message.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/gateway/registry/model_catalogue.hpp"
#include "core/planning/mention_pool_source.hpp"
#include "core/planning/plan_builders.hpp"
#include "core/planning/plan_context.hpp"
#include "core/planning/run_additions.hpp"
#include "core/planning/run_parameters.hpp"
#include "core/planning/text_rules.hpp"
#include "core/runs/composer_attachments.hpp"
#include "core/runs/final_records.hpp"
#include "core/runs/main_screen_keys.hpp"
#include "core/runs/memory_steps.hpp"
#include "core/runs/opening_view.hpp"
#include "core/runs/run_jobs.hpp"
#include "core/runs/run_library.hpp"
#include "core/runs/run_snapshot.hpp"
#include "core/runs/tool_run_plan.hpp"
#include "core/runs/value_or_throw.hpp"

#include <algorithm>

namespace zornes::runs {

namespace asio = boost::asio;

namespace {

constexpr const char* SEND_HANDLER_LOG = "[handleSend]";

std::string messageOf(const std::exception_ptr& failure)
{
    return exceptionMessage(failure);
}

} // namespace

std::optional<std::string> RunLifecycle::ensureRoutedModelUsable(gateway::AppMode mode)
{
    auto& registry = m_deps.registry;
    std::vector<gateway::ModelInfo> usable = registry.getAvailableModels();
    gateway::ModeMap routing = registry.getModeMap();
    std::string value = routing.contains(mode) ? routing[mode] : std::string();
    const bool mix = gateway::ModelRegistry::isMixPolicy(value);
    gateway::ModelInfo routed = registry.getModelForMode(mode);
    bool ok = !usable.empty() &&
              (mix ? !registry.resolveMixedRotation(value).empty()
                   : std::any_of(usable.begin(), usable.end(), [&](const auto& m) { return m.id == routed.id; }));
    if (ok)
        return std::nullopt;
    if (usable.empty())
        return "No active API key found. Add a provider key to start running prompts.";
    if (mix)
        return "The selected mix tier has no models you hold a key for. Add a provider key or pick a single model.";
    return "The selected model (" + routed.name + ") needs a " + std::string(gateway::providerDisplayName(routed.provider)) +
           " API key. Add one or pick a model you already have a key for.";
}

void RunLifecycle::rejectStart(const SendOptions& options, const std::string& message, SendOutcome& outcome)
{
    outcome.rejection = message;
    if (options.onRejected)
        options.onRejected(message);
}

asio::awaitable<SendOutcome> RunLifecycle::handleSend(SendOptions options)
{
    // Which models are usable depends on the stored keys.
    co_await m_deps.registry.ready();
    SendOutcome outcome;
    // 1-3. Refusals change nothing but the notice or banner.
    std::string prompt = planning::jsTrim(options.promptOverride.value_or(""));
    if (prompt.empty()) {
        rejectStart(options, std::string(EMPTY_PROMPT_TEXT), outcome);
        co_return outcome;
    }
    // A run that cannot be stored is not started; the banner names the file and the reason.
    if (const auto& unwritable = m_deps.storage.writeFailure()) {
        notice("banner", unwritable->message);
        rejectStart(options, unwritable->message, outcome);
        co_return outcome;
    }
    if (m_inFlight) {
        notice("notice", std::string(IN_FLIGHT_NOTICE));
        rejectStart(options, std::string(IN_FLIGHT_REJECTION), outcome);
        co_return outcome;
    }
    if (auto reason = ensureRoutedModelUsable(gateway::AppMode::CODE_GEN)) {
        notice("api_key_required", *reason);
        rejectStart(options, std::string(NO_WORKER_KEY_REJECTION), outcome);
        co_return outcome;
    }
    // 6. A new controller, the run's id and the flag, before the first wait: Cancel reaches the run
    //    while its plan is made, and pause and steering are refused until it is handed on.
    if (m_controller)
        m_controller->cancel();
    m_controller = CancelSource::create();
    m_inFlight = true;
    std::string runId = randomUuid(m_deps.sources);
    m_activeRunId = runId;
    m_planning = Planning{runId, 0};
    m_deps.engine.trackPlanning(runId, m_controller);
    emitPlanning(runId);
    if (options.onRunId)
        options.onRunId(runId);
    // 7. Prompt history of composer sends.
    if (!options.background && !options.external)
        rememberPrompt(m_deps.kv, prompt);

    auto starting = startRun(std::move(options), prompt, std::move(runId), m_controller);
    co_return co_await std::move(starting);
}

asio::awaitable<std::string> RunLifecycle::plannerCall(std::string runId, std::string prompt, std::string system,
                                                      std::string role, std::string shape)
{
    auto waits = [&](int delta) {
        if (!m_planning || m_planning->runId != runId)
            return;
        m_planning->modelWaits += delta;
        if (m_planning->modelWaits == (delta > 0 ? 1 : 0))
            emitPlanning(runId);
    };
    waits(+1);
    std::exception_ptr failure;
    std::string reply;
    try {
        auto calling = m_deps.planningModels(gateway::CostScope{nullptr, runId})(std::move(prompt), std::move(system), std::move(role), std::move(shape));
        reply = co_await std::move(calling);
    } catch (...) {
        failure = std::current_exception();
    }
    waits(-1);
    if (failure)
        std::rethrow_exception(failure);
    co_return reply;
}

asio::awaitable<SendOutcome> RunLifecycle::startRun(SendOptions options, std::string prompt, std::string runId,
                                                    CancelSignal controller)
{
    SendOutcome outcome;
    outcome.runId = runId;
    std::exception_ptr failure;
    try {
        const engine::ZorneSettings settings = m_deps.engine.settings().snapshot();
        // 8-13. The assembled prompt and the run parameters.
        planning::RunParameters params = planning::resolveRunParameters(
            {prompt, options.workflowMode, options.variantCount, options.background, std::nullopt, settings.variantMax});
        planning::logIfLargeFanOut(params);
        const std::string& mode = params.mode;
        const bool degraded = mode == "research" && !m_deps.webRetrievalSupported;
        const bool composerStart = !options.background && !options.external;
        planning::PromptParts parts;
        parts.prompt = prompt;
        parts.pool = planning::readMentionedPool(m_deps.storage, prompt, pendingAttachmentsOf(options.attachments),
                                                 mentionableSkills(m_deps.skills));
        parts.skillTexts = intentSkillTexts(m_deps.skills, prompt);
        if (composerStart)
            parts.attachmentBlock = options.attachmentBlock;
        parts.research = mode == "research";
        // 10. The memory context; the prompt is mined once retrieval has read the store, so a prompt is
        //     never offered back to itself.
        RetrievedMemory remembered = co_await retrieveMemoryContext(m_deps.memory, prompt, controller);
        parts.memoryContext = remembered.contextText;
        observeSentPrompt(m_deps.memory, prompt);
        planning::AssembledPrompt assembledPrompt = planning::assemblePrompt(parts);
        recordMentionedMemories(m_deps.memory, assembledPrompt.mentionedMemoryIds);
        const std::string assembled = std::move(assembledPrompt.text);
        // 14. The run id was made in step 6. Its cost frame opens now, so that planning's own calls count as the run's.
        m_deps.ledger.begin(runId);
        // 15-17. Tool path, medium (in the parameters), worker binding.
        const bool toolPath = params.toolPath;
        const int count = params.count;
        const std::string& medium = params.medium;
        const std::vector<const planning::OutputFormat*>& formats = params.formats;
        planning::WorkerBinding worker = planning::resolveWorkerBinding(m_deps.registry, chunked::getMarkovianConfig(&m_deps.kv).chunkSize);
        // 18. What similar past runs learned, when the setting allows.
        std::optional<Json> bias = insightBiasFor(m_deps.insights, settings.insightBiasEnabled, prompt, mode);
        // 19. A composer start's media reach the runtime when it is the worker.
        if (composerStart && !options.attachments.empty() && worker.provider == "kestrivel" && m_deps.stageRuntimeAttachments) {
            auto staging = m_deps.stageRuntimeAttachments(runId, options.attachments);
            co_await std::move(staging);
        }
        // 20. The plan.
        engine::Plan plan;
        if (mode == "writer") {
            plan = planning::buildWriterPlan({runId, worker.provider, worker.model, worker.maxTokensPerCall, 3,
                                              planning::writerVersionCount(prompt)});
        } else {
            planning::RunPlanRequest request;
            request.runId = runId;
            request.prompt = prompt;
            request.assembledPrompt = assembled;
            request.mode = mode;
            request.degraded = degraded;
            request.count = count;
            request.medium = medium;
            request.toolPath = toolPath;
            request.compareBaseline = options.compareBaseline.value_or(false);
            request.worker = worker;
            request.roles = planning::postureRoleContext(toolPath, settings.rolePosturesEnabled,
                                                         bias ? planning::biasTopRoleNames(*bias) : std::vector<std::string>{});
            request.temperatureVarianceEnabled = settings.temperatureVarianceEnabled;
            request.forageEnabled = settings.forageEnabled;
            request.webRetrievalSupported = m_deps.webRetrievalSupported;
            request.dagPlannerEnabled = settings.dagPlannerEnabled;
            request.forageConfig = planning::forageConfigOf(settings);
            request.referenceYear = planning::localYear(m_deps.sources.nowMillis());
            request.generate = [this, runId](std::string text, std::string system, std::string role, std::string shape) {
                return plannerCall(runId, std::move(text), std::move(system), std::move(role), std::move(shape));
            };
            request.embedder = m_deps.embedder;
            // Cancel stops the planner's calls where they wait.
            auto building = runCancellable(controller, planning::buildRunPlan(std::move(request)));
            plan = co_await std::move(building);
        }
        // A plan the engine could never finish is not stored.
        engine::requireRunnablePlan(plan);
        // 21. Run-wide additions.
        planning::RunWideAdditions additions;
        additions.runTimeCapMinutes = settings.runTimeCapMinutes;
        additions.insightBias = bias;
        additions.injectedMemoryIds = remembered.injectedIds;
        planning::applyRunWideAdditions(plan, additions);
        // 22. Degraded notice.
        if (degraded)
            notice("notice", planning::DEGRADED_RESEARCH_NOTICE);
        // A tool request runs as one execution task: that task is what its live view shows.
        if (toolPath)
            plan = toolRunPlan(plan, assembled);
        // The screen's opening view is made off the core thread: a plan of hundreds of large briefs is
        // megabytes of JSON. Nothing else holds the plan meanwhile.
        auto viewing = openingViewOnPool(m_snapshotEncoder, plan);
        Json opening = co_await std::move(viewing);
        // Cancel pressed while the plan was made ends the send here: nothing is stored.
        if (controller->cancelled())
            throw gateway::CancelledError(controller->reason());
        // 25-26. The record, saved "executing"; the run joins the runs in flight.
        const int64_t now = m_deps.sources.nowMillis();
        RunRecord record;
        record.id = runId;
        record.name = options.scheduled ? "Scheduled: " + options.scheduled->scheduleName : "Zorne " + runId.substr(0, 8);
        if (options.scheduled) {
            record.scheduled_from_id = options.scheduled->scheduleId;
            record.scheduled_source_run_id = options.scheduled->sourceRunId;
            record.scheduled_occurrence_at = options.scheduled->occurrenceAt;
        }
        record.prompt = prompt;
        record.status = status::EXECUTING;
        record.workflowMode = mode;
        record.createdAt = record.updatedAt = now;
        valueOrThrow(m_deps.storage.saveRun(toJson(record)));
        m_runsInFlight.insert(runId);
        m_deps.engine.trackRun(runId, controller);
        m_planning.reset();
        emitPlanning(runId);
        emitRecord(record);
        // 27. The screen opens the run, or learns it started in the background.
        if (options.background)
            notice("notice", "Run started in a background tab: " + js::jsSlice(prompt, 0, 60) +
                                 (js::jsLength(prompt) > 60 ? "…" : ""));
        m_deps.events.emit("runs.live", Json{{"runId", runId}, {"view", std::move(opening)}});
        // 28. Progress.
        const int64_t total = static_cast<int64_t>(plan.tasks.size());
        setProgress(runId, RunProgress{0, total, std::string(status::EXECUTING)});
        // 29. The run goes on without being awaited.
        if (toolPath) {
            auto job = std::make_shared<ToolJob>();
            job->runId = runId;
            job->prompt = assembled;
            job->formats = formats;
            job->attachments = std::move(options.attachments);
            job->plan = std::move(plan);
            job->signal = controller;
            job->createdAt = now;
            spawnRun("handleExecutionTask", handleExecutionTask(std::move(job)));
        } else {
            auto job = std::make_shared<RunJob>();
            job->runId = runId;
            job->prompt = assembled;
            job->pureFanOut = isPureVariantFanOut(plan);
            job->mode = mode;
            for (const auto& task : plan.tasks)
                job->plannedTaskIds.insert(task->task_id);
            job->plan = std::move(plan);
            job->spawn = planning::planSpawnOptions();
            job->signal = controller;
            job->mission = options.mission;
            spawnRun("runZorneJobV3", runZorneJobV3(std::move(job)));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // 31. Nothing was handed on.
        m_runsInFlight.erase(runId);
        m_deps.engine.untrackRun(runId);
        m_deps.ledger.end(runId);
        if (m_planning && m_planning->runId == runId)
            m_planning.reset();
        emitPlanning(runId);
        clearFlagWhenIdle();
        if (controller->cancelled()) {
            log::info(SEND_HANDLER_LOG, "run {} cancelled while its plan was made; nothing was started", runId);
            notice("notice", std::string(PLANNING_CANCELLED_TEXT));
            outcome.cancelled = true;
            rejectStart(options, std::string(PLANNING_CANCELLED_TEXT), outcome);
            co_return outcome;
        }
        std::string message = messageOf(failure);
        log::error(SEND_HANDLER_LOG, "start failed: {}", message);
        std::string text = "Couldn't start the run: " + message;
        notice("banner", text);
        outcome.startFailed = true;
        outcome.failureMessage = message;
        rejectStart(options, text, outcome);
    }
    co_return outcome;
}

} // namespace zornes::runs
