/*
 * Runs one task from model choice to finished artifact. The model is settled first (override,
 * merger model, raised ceiling, runtime routing), then the prompts are built once, and one of
 * three dispatch paths makes the call: with tools, chunked, or plain. A refused runtime call may
 * be repeated on another mode with the same prompts. The Dispatch record carries the settled state
 * into the dispatch methods, which read it but do not change it. Afterwards produced files are
 * stored and listed behind the content, and the metadata records how the result came about.
 */
#include "core/engine/agent_runner.hpp"

#include "core/engine/agent_prompts.hpp"
#include "core/engine/agent_runner_chunked.hpp"
#include "core/engine/kestrivel_task_route.hpp"
#include "core/engine/merge_tree.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/markdown_link_text.hpp"

#include <fmt/format.h>

namespace zornes::engine {

namespace {

constexpr std::string_view AGENT_RUNNER_LOG = "[ZorneAgentRunner]";

bool wantsTools(const TaskSpec& task)
{
    // The role text counts as well as the flag: a role containing "execution" or "doer" wants
    // tools even when allow_tools is off.
    std::string role = js::lowerForMatching(task.execution.agent_role);
    return task.execution.allow_tools || role.find("execution") != std::string::npos || role.find("doer") != std::string::npos;
}

/// Chunked when the task allows it and carries no attachments (media are read once).
bool wantsMarkovian(const TaskSpec& task, const RunTaskOptions& options, bool installed)
{
    // Tested first so that the messages below appear only for tasks that asked for chunking.
    if (!task.execution.allow_markovian)
        return false;
    if (!installed) {
        log::debug(AGENT_RUNNER_LOG, "Task {} allows the chunked engine; it is not installed, so it runs single-shot.", task.task_id);
        return false;
    }
    const std::size_t attachments = gateway::attachmentCount(options.kestrivelAttachments);
    if (attachments > 0) {
        log::info(AGENT_RUNNER_LOG, "Task {} carries {} attachment(s); single-shot instead of Markovian so media is read once.",
            task.task_id, attachments);
        return false;
    }
    return true;
}

bool isImage(const std::string& mimeType)
{
    return mimeType.starts_with("image/");
}

} // namespace

/// Everything one dispatch needs.
struct ZorneAgentRunner::Dispatch {
    // Not owned; points at the caller's task, which must stay alive until runTask has finished.
    const TaskSpec* task = nullptr;
    // A private copy that model choice, the raised ceiling and routing rewrite, so the caller's
    // spec stays as it was.
    AgentSpec spec;
    // The directory's entry for spec.model, empty when the id is unknown there. The two must
    // change together, because callOptions compares ids against this entry.
    std::optional<gateway::ModelInfo> model;
    std::string system;
    std::string userTurn;
    CancelSignal signal;
    // Points at runTask's own by-value parameter, which lives in its coroutine frame across the
    // awaits.
    const RunTaskOptions* options = nullptr;
    /// The agent tools offered to a tool dispatch.
    std::vector<gateway::ToolDeclaration> tools;
    /// For a runtime mode: the id sent (with its class and disposition) and the attachments.
    std::optional<std::string> runtimeModelId;
    gateway::SharedAttachments runtimeAttachments;
};

ZorneAgentRunner::ZorneAgentRunner(gateway::ModelGateway& gateway, const ModelDirectory& models,
    std::function<ZorneSettings()> settings, Sources sources, AgentRunnerExtensions extensions)
    : m_gateway(gateway), m_models(models), m_settings(std::move(settings)), m_sources(std::move(sources)),
      m_extensions(std::move(extensions))
{
}

std::optional<gateway::ModelInfo> ZorneAgentRunner::pickToolCapableModel(const gateway::ModelInfo& model) const
{
    // Without a key for the model itself no sibling is looked for, and the caller goes on to its
    // fallback.
    if (!m_models.isKeyed(model))
        return std::nullopt;
    if (model.hasCapability("tools"))
        return model;
    // The first match in catalogue order wins, so that order decides which sibling takes over.
    for (const auto& candidate : m_models.catalogue())
        if (candidate.provider == model.provider && candidate.hasCapability("tools") && m_models.isKeyed(candidate))
            return candidate;
    return std::nullopt;
}

boost::asio::awaitable<Artifact> ZorneAgentRunner::runTask(const TaskSpec& task, const AgentSpec& agentSpec,
    const Blackboard& blackboard, const std::string& userPrompt, CancelSignal signal, StreamHooks hooks,
    RunTaskOptions options)
{
    // Read once, so a change of settings during the awaits does not affect a task already running.
    const ZorneSettings settings = m_settings();
    log::info(AGENT_RUNNER_LOG, "Running task {} with role {} via {}/{}", task.task_id, task.execution.agent_role, agentSpec.provider,
        agentSpec.model);

    Dispatch d;
    d.task = &task;
    d.spec = agentSpec;
    d.signal = signal;
    d.options = &options;

    // Model resolution, on a copy of the AgentSpec.
    if (task.model_override) {
        // An override goes before the merger model. Since the branches exclude each other, a
        // merger with an unknown override keeps its role's spec and does not get the merger model.
        if (auto model = m_models.getModelById(*task.model_override)) {
            d.spec.model = model->id;
            d.spec.provider = model->provider;
            log::info(AGENT_RUNNER_LOG, "Task {} uses its model override {}", task.task_id, model->id);
        } else {
            log::warn(AGENT_RUNNER_LOG, "Task {} has model_override \"{}\" but that id is not in the registry. Falling back to the role's default spec.",
                task.task_id, *task.model_override);
        }
    } else if (task.isMerger()) {
        if (auto merger = m_models.resolveMergerModel(); merger && merger->id != d.spec.model) {
            d.spec.model = merger->id;
            d.spec.provider = merger->provider;
            log::info(AGENT_RUNNER_LOG, "Task {} uses the merger model {}", task.task_id, merger->id);
        }
    }
    // Looked up after the override and merger choice, so the ceiling and the routing below see the
    // model that was settled on.
    d.model = m_models.getModelById(d.spec.model);

    // A merger's output ceiling is raised, within the model's own maximum.
    const size_t fanIn = task.fanIn();
    if (task.isMerger()) {
        int64_t before = d.spec.max_tokens_per_call;
        // For a model missing from the directory no own maximum is known, and only the general cap
        // applies.
        int64_t after = mergerTokenCeiling(before, fanIn, d.model ? d.model->maxOutputTokens : std::nullopt);
        log::info(AGENT_RUNNER_LOG, "Task {} detected as merger (fan-in={}). Bumping max_tokens_per_call {} → {}.", task.task_id, fanIn,
            before, after);
        d.spec.max_tokens_per_call = after;
    }

    // Runtime routing onto the runtime's classes.
    std::optional<runtime::KestrivelRouteDecision> route;
    // Decided once, before routing, and used again at the end to choose whether the metadata gets
    // a runtime record.
    const bool runtimeModel = isRuntimeModelSpec(d.spec) || (d.model && d.model->provider == gateway::provider::KESTRIVEL);
    // Changes the mode in all the places that name it. If only some changed, callOptions could
    // leave out the runtime mode and attachments, or the metadata could name a mode that was not
    // sent.
    auto useRuntimeMode = [&](const std::string& id) {
        d.spec.model = id;
        d.spec.provider = std::string(gateway::provider::KESTRIVEL);
        d.runtimeModelId = id;
        d.model = m_models.getModelById(id);
    };
    if (runtimeModel) {
        d.runtimeAttachments = taskKestrivelAttachments(task, options.kestrivelAttachments);
        d.runtimeModelId = d.spec.model;
        // With routing off, route stays empty: the requested id is sent as it is, and the retry
        // loop below has nothing to step down from.
        if (settings.kestrivelDagRoutingEnabled) {
            auto rows = m_extensions.kestrivelModes ? m_extensions.kestrivelModes() : gateway::builtInKestrivelModeRows();
            route = planKestrivelTaskRoute(task, d.spec, d.runtimeAttachments, rows);
            if (route->changed) {
                useRuntimeMode(route->modelId);
                std::string reasons;
                for (const auto& reason : route->reasons)
                    reasons += (reasons.empty() ? "" : "; ") + reason;
                log::info(AGENT_RUNNER_LOG, "Task {} routed {} → {} ({})", task.task_id, route->requestedId, route->modelId, reasons);
            }
        }
    }

    const std::string context = buildTaskContext(task, blackboard, options.insightNote);
    const auto sources = buildAllocatedSources(task, blackboard);
    // The source count is passed on so that the evidence lock names the same range as the sources
    // block in the user turn.
    d.system = buildSystemPrompt(SystemPromptInput{&task, task.execution.agent_role, settings.mergerPromptEnabled,
        settings.rolePosturesEnabled, sources ? sources->count : 0});
    d.userTurn = buildUserTurn(userPrompt, context, sources, task.description);

    // A task that wants tools is moved to a tool-declaring model only when tools are offered;
    // without any it is a plain call on its own model.
    if (wantsTools(task) && m_extensions.activeTools)
        d.tools = m_extensions.activeTools();
    // Depends on what is offered, not on what the task wants. From here on it selects the dispatch
    // path, the heading of the file list and the metadata fields.
    const bool tools = !d.tools.empty();
    if (wantsTools(task) && !tools)
        log::debug(AGENT_RUNNER_LOG, "Task {} wants tools but none are offered; it runs as a plain call on its own model.", task.task_id);
    // Tools take precedence: a task that is offered tools is not chunked, even if it allows it.
    const bool markovian = !tools && wantsMarkovian(task, options, m_extensions.chunked != nullptr);
    ChunkedTrace chunkedTrace;
    // Two awaits in one conditional expression miscompile with GCC 12, so this is an if.
    gateway::GenerateResult result;
    // Leaves by a successful dispatch or by rethrowing; each further round runs on a mode taken
    // from the previous decision.
    for (;;) {
        std::exception_ptr failure;
        try {
            if (tools)
                result = co_await dispatchWithTools(d);
            else if (markovian)
                result = co_await dispatchMarkovian(d, hooks, chunkedTrace);
            else
                result = co_await dispatchGenerate(d, hooks);
        } catch (...) {
            // Kept so that the step-down can be decided after the handler; when there is no next
            // mode, this same exception goes to the caller.
            failure = std::current_exception();
        }
        if (!failure)
            break;
        // A runtime refusal steps down to a more available mode, at most twice.
        std::optional<runtime::KestrivelRouteDecision> next;
        // The signal is tested as well as the exception, because a cancelled call may fail with
        // some other error, and a cancelled task must not start another call.
        if (route && !isCancellation(failure) && !(signal && signal->cancelled()))
            next = runtime::stepDownKestrivelRoute(*route, failureMessage(failure));
        if (!next)
            std::rethrow_exception(failure);
        // Text the failed attempt already streamed has to be dropped, or the next attempt's tokens
        // would be added behind it.
        if (hooks.onReset)
            hooks.onReset();
        // Refers into next, so it must be used before next is moved into route.
        const auto& step = next->stepDowns.back();
        log::info(AGENT_RUNNER_LOG, "Task {} Kestrivel {}: {} → {} ({}).", task.task_id, step.code, step.from, step.to, step.note);
        // The new decision replaces the old one, so another refusal steps on from this mode and
        // the final record describes the last route taken.
        route = std::move(next);
        useRuntimeMode(route->modelId);
    }

    // Produced files are listed after the content: the tools' files were stored as their calls ended, the
    // media a plain call brought are stored now.
    std::vector<gateway::HandedFile> produced = std::move(result.storedFiles);
    for (auto& file : result.artifacts) {
        // A file without bytes cannot be stored; it is kept without an address and listed by name
        // and type.
        if (file.data.empty()) {
            produced.push_back({file.name, file.mimeType, std::nullopt});
            continue;
        }
        auto handing = gateway::handOverFile(std::move(file), m_extensions.storeFile, nullptr);
        produced.push_back(co_await std::move(handing));
    }
    std::string content = result.content;
    if (!produced.empty()) {
        content += tools ? "\n\n### Executed Artifacts:\n" : "\n\n### Generated Media:\n";
        for (const auto& file : produced) {
            if (!file.address) {
                content += "- " + file.name + " (" + (file.mimeType.empty() ? "unknown" : file.mimeType) + ")\n";
                continue;
            }
            // A file name may contain characters that would break a Markdown link, so it is
            // converted before it is used as link text.
            const std::string name = markdownLinkText(file.name);
            content += "- [" + name + "](" + *file.address + ") — " + file.mimeType + "\n";
            // An image gets a second, indented line that embeds it, besides its link.
            if (isImage(file.mimeType))
                content += "  ![" + name + "](" + *file.address + ")\n";
        }
        // Each list entry ends in a line break; this removes the last one. Content without
        // produced files is not touched.
        while (!content.empty() && content.back() == '\n')
            content.pop_back();
    }

    Artifact artifact;
    // One reading serves both the id and the timestamp, so they agree: task t3 at 5000 gives
    // "art-t3-5000".
    int64_t now = m_sources.nowMillis();
    artifact.id = "art-" + task.task_id + "-" + std::to_string(now);
    artifact.task_id = task.task_id;
    artifact.kind = task.output.kind;
    artifact.content = std::move(content);
    artifact.schema_id = task.output.schema_id;
    artifact.timestamp = now;
    Json& meta = artifact.mutableMetadata();
    if (result.usage)
        meta["usage"] = gateway::toJson(*result.usage);
    // Taken from the rewritten spec, so for a merger this is the raised ceiling and not the role's
    // own value.
    meta["maxOutputTokens"] = d.spec.max_tokens_per_call;
    meta["modelUsed"] = d.spec.model;
    meta["providerUsed"] = d.spec.provider;
    chunkedTrace.applyTo(meta);
    // Without a routing decision, one that names the sent mode twice is used, so a runtime task
    // gets a record even with routing off.
    if (runtimeModel)
        meta["kestrivel"] = runtime::buildKestrivelRouteRecord(route ? *route : runtime::KestrivelRouteDecision{d.spec.model, d.spec.model},
            result.kestrivel.value_or(Json::object()), result.resolvedModelId);
    // Written only when there are files, whereas the tool count below is written for a tool run
    // even when it is zero.
    if (!tools && !produced.empty())
        meta["mediaArtifactCount"] = produced.size();
    if (task.isMerger())
        meta["mergerFanIn"] = fanIn;
    // A synthesis of the merge tree is a tree node from the moment it exists, so nothing takes it for a contribution.
    if (const auto level = task.extra.find(MERGE_TREE_LEVEL_KEY); level != task.extra.end()) {
        meta["bracketNode"] = true;
        meta["mergeLevel"] = *level;
    }
    if (tools) {
        meta["toolProduced"] = true;
        meta["toolArtifactCount"] = produced.size();
    }
    co_return artifact;
}

gateway::GenerateOptions ZorneAgentRunner::callOptions(const Dispatch& d, const gateway::ModelInfo& target)
{
    // Built afresh for each target, because the caller moves the options into the gateway call and
    // may need another set for a sibling.
    gateway::GenerateOptions options;
    options.modelId = target.id;
    // The runtime's mode and attachments go only with the task's own model, not a sibling taking over.
    if (d.runtimeModelId && d.model && target.id == d.model->id)
        applyKestrivelCall(options, *d.runtimeModelId, d.runtimeAttachments);
    options.systemInstruction = d.system;
    options.maxOutputTokens = d.spec.max_tokens_per_call;
    options.temperature = d.task->temperature;
    options.signal = d.signal;
    options.allowLocalSwap = false;
    options.costScope = d.options->costScope;
    return options;
}

boost::asio::awaitable<gateway::GenerateResult> ZorneAgentRunner::dispatchWithTools(const Dispatch& d)
{
    // Candidates in order: the task's model if it declares tools, a keyed sibling that does, the
    // task's model without the declaration, then the installed fallback. If none of them is there,
    // the task fails with model_unavailable.
    std::optional<gateway::ModelInfo> model;
    if (d.model) {
        model = pickToolCapableModel(*d.model);
        if (model && model->id != d.model->id)
            log::info(AGENT_RUNNER_LOG, "Task {} model {} doesn't declare 'tools' — using sibling {}", d.task->task_id, d.model->id, model->id);
        // A keyed model that does not declare tools, and has no sibling that does, is still tried;
        // if it refuses them, the handling below deals with it.
        if (!model && m_models.isKeyed(*d.model))
            model = d.model;
    }
    if (!model && m_extensions.legacy.installed()) {
        log::warn(AGENT_RUNNER_LOG, "Task {}: no usable tool-capable model for {}; the fallback model {} takes it.", d.task->task_id,
            d.spec.model, m_extensions.legacy.model());
        auto calling = m_extensions.legacy.executeWithTools(d.userTurn, d.system, d.signal, m_extensions.storeFile);
        co_return co_await std::move(calling);
    }
    if (!model)
        throw CoreError("model_unavailable",
            fmt::format("Task {}: no usable tool-capable model for {} — add an API key in Settings → Cloud Models or pick another model.",
                d.task->task_id, d.spec.model));

    // Captures by reference, which holds because each call is awaited before this method returns.
    auto call = [&](const gateway::ModelInfo& target) -> boost::asio::awaitable<gateway::GenerateResult> {
        gateway::GenerateOptions options = callOptions(d, target);
        options.tools = d.tools;
        options.storeFile = m_extensions.storeFile;
        co_return co_await m_gateway.generate(d.userTurn, std::move(options));
    };

    // Keeps the first rejection, so that when the siblings refuse too, the error reported is that
    // of the model picked first.
    std::exception_ptr first;
    try {
        co_return co_await call(*model);
    } catch (const gateway::ToolsUnsupportedError&) {
        first = std::current_exception();
    }
    // Walks the same provider's keyed, tool-declaring models in catalogue order, leaving out the
    // one that has just refused.
    for (const auto& sibling : m_models.catalogue()) {
        if (sibling.provider != model->provider || sibling.id == model->id || !sibling.hasCapability("tools")
            || !m_models.isKeyed(sibling))
            continue;
        log::info(AGENT_RUNNER_LOG, "Task {} model {} rejected tools; using same-provider sibling {}", d.task->task_id, model->id, sibling.id);
        // Only a refusal of tools moves on to the next sibling; other errors, cancellation among
        // them, leave the method at once.
        try {
            co_return co_await call(sibling);
        } catch (const gateway::ToolsUnsupportedError&) {
        }
    }
    // Reached when no sibling qualified or each one refused as well.
    std::rethrow_exception(first);
}

boost::asio::awaitable<gateway::GenerateResult> ZorneAgentRunner::dispatchGenerate(const Dispatch& d, const StreamHooks& hooks)
{
    // The fallback is for models that cannot be called at all. A failed call to a usable model is
    // not redirected here but passed on to runTask.
    if ((!d.model || !m_models.isKeyed(*d.model)) && m_extensions.legacy.installed()) {
        log::warn(AGENT_RUNNER_LOG, "Task {}: model {} cannot be called; the fallback model {} takes it.", d.task->task_id,
            d.spec.model, m_extensions.legacy.model());
        auto calling = m_extensions.legacy.generateArtifact(d.userTurn, d.system, d.signal);
        gateway::GenerateResult result;
        // The fallback's text arrives in one piece: the stream hooks are not handed to it, so no
        // tokens are reported on this path.
        result.content = co_await std::move(calling);
        result.modelId = m_extensions.legacy.model();
        result.provider = "google";
        co_return result;
    }
    if (!d.model || !m_models.isKeyed(*d.model))
        throw CoreError("model_unavailable",
            fmt::format("Task {}: model {} is not available (not in the catalogue or without an API key) — add a key in Settings → Cloud Models or pick another model.",
                d.task->task_id, d.spec.model));
    gateway::GenerateOptions options = callOptions(d, *d.model);
    if (hooks.onToken)
        options.onToken = hooks.onToken;
    if (hooks.onReset)
        options.onTokenReset = hooks.onReset;
    co_return co_await m_gateway.generate(d.userTurn, std::move(options));
}

boost::asio::awaitable<gateway::GenerateResult> ZorneAgentRunner::dispatchMarkovian(const Dispatch& d,
    const StreamHooks& hooks, ChunkedTrace& trace)
{
    // The chunked call needs a usable model of its own; without one the plain path applies its
    // fallback or raises the error.
    if (!d.model || !m_models.isKeyed(*d.model))
        co_return co_await dispatchGenerate(d, hooks);
    // The values are given by position, so their order must follow the field order of ChunkedCall.
    ChunkedCall call{d.task->task_id, d.task->execution.agent_role, *d.model, d.system, d.userTurn,
        d.spec.max_tokens_per_call, d.task->temperature, d.signal, d.options->costScope, d.task->output.kind};
    // The chunked extension is dereferenced without a test: runTask takes this path only after
    // wantsMarkovian has seen it installed. An empty result means the chain gave no answer, and
    // the plain call takes over.
    auto chained = co_await runChunkedDispatch(*m_extensions.chunked, m_gateway, call, hooks, trace);
    if (chained)
        co_return std::move(*chained);
    // The plain call streams afresh.
    if (hooks.onReset)
        hooks.onReset();
    co_return co_await dispatchGenerate(d, hooks);
}

} // namespace zornes::engine
