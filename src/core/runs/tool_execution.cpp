// `handleExecutionTask`: a request that needs a tool runs as the one task
// "task-exec-001", a "Doer" agent on the worker model, instead of a fan-out.
// Its text and the files it produced land in one Markdown artifact
// ("exec-" + run id); the run ends "complete", "error" or, when cancelled,
// "cancelled". The call offers the active agent tools, and file references
// in tool calls resolve to the request's attachments.
#include "core/runs/run_lifecycle.hpp"

#include "core/chunked/chunked_host.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/planning/requested_count.hpp"
#include "core/runs/artifact_records.hpp"
#include "core/runs/run_jobs.hpp"
#include "core/runs/run_snapshot.hpp"
#include "core/runs/tool_result_content.hpp"
#include "core/runs/tool_run_plan.hpp"
#include "core/tools/tool_declarations.hpp"

namespace zornes::runs {

namespace asio = boost::asio;

namespace {

constexpr const char* TOOL_EXECUTION_LOG = "[handleExecutionTask]";
constexpr std::string_view LEGACY_DOER_INSTRUCTION = "You are a 'Doer' agent. Execute the user's request using tools if necessary.";

bool isCallable(gateway::ModelRegistry& registry, const gateway::ModelInfo& model)
{
    if (model.provider == "webllm")
        return false;
    if (model.provider == "openai-compatible")
        return registry.getCustomProviderForModel(model.id).has_value();
    return registry.hasApiKey(model.provider);
}

/// The routed worker, or a callable sibling of its provider that declares tools.
gateway::ModelInfo executionModel(gateway::ModelRegistry& registry)
{
    gateway::ModelInfo routed = registry.getModelForMode(gateway::AppMode::CODE_GEN);
    if (!isCallable(registry, routed) || routed.hasCapability("tools"))
        return routed;
    for (const auto& model : registry.getAllModels())
        if (model.provider == routed.provider && model.id != routed.id && model.hasCapability("tools") &&
            isCallable(registry, model)) {
            log::warn(TOOL_EXECUTION_LOG, "routed model {} does not declare tools; running {} instead", routed.id, model.id);
            return model;
        }
    return routed;
}

} // namespace

void RunLifecycle::setToolTaskStatus(ToolJob& job, engine::TaskStatus status, const std::optional<std::string>& error)
{
    for (auto& [id, state] : job.states) {
        state.status = status;
        if (error)
            state.error = error;
    }
    engine::Blackboard empty;
    engine::LiveRunView view{job.runId, &job.plan, job.states, &empty, {}};
    m_deps.events.emit("runs.live", Json{{"runId", job.runId}, {"view", engine::toJson(view)}});
}

asio::awaitable<gateway::GenerateResult> RunLifecycle::doerCall(ToolJob& job, const gateway::ModelInfo& model)
{
    gateway::GenerateOptions options;
    options.modelId = model.id;
    options.systemInstruction = doerInstruction(job.formats);
    options.tools = tools::getActiveTools();
    options.resolveFiles = [&job](const std::vector<std::string>& names) {
        return resolveAttachments(job.attachments, names);
    };
    options.maxOutputTokens = chunked::agentOutputTokens(chunked::getMarkovianConfig(&m_deps.kv));
    options.maxToolRounds = std::max(16, planning::parseRequestedCount(job.prompt).value_or(1) + 6);
    options.signal = job.signal;
    // Each produced file is stored as its call ends; a cancelled or deleted run stores no more.
    options.storeFile = withPlainMimeType(m_deps.storeFile);
    options.costScope = gateway::CostScope{nullptr, job.runId};
    auto calling = m_deps.gateway.generate(job.prompt, std::move(options));
    co_return co_await std::move(calling);
}

asio::awaitable<void> RunLifecycle::handleExecutionTask(std::shared_ptr<ToolJob> job)
{
    for (const auto& task : job->plan.tasks)
        job->states.emplace_back(task->task_id, engine::TaskState{engine::TaskStatus::Queued, 0, task->execution.agent_role, {}});
    std::exception_ptr failure;
    m_deps.ledger.begin(job->runId);
    try {
        // 1. Every task runs; the run counts as its one task.
        setToolTaskStatus(*job, engine::TaskStatus::Running, std::nullopt);
        setProgress(job->runId, RunProgress{0, 1, std::string(status::EXECUTING)});
        // 2-6. One call of the worker with the Doer's instruction, or the fallback when it cannot run.
        gateway::ModelInfo model = executionModel(m_deps.registry);
        gateway::GenerateResult result;
        if (!isCallable(m_deps.registry, model) && m_deps.legacyTools) {
            log::warn(TOOL_EXECUTION_LOG, "routed model {} cannot run; the fallback model {} takes the request", model.id,
                      m_deps.legacyTools->model());
            std::vector<gateway::LegacyFile> files;
            for (const auto& attachment : job->attachments)
                files.push_back(gateway::LegacyFile{attachment.name, attachment.data, attachment.mimeType});
            auto calling = m_deps.legacyTools->executeWithTools(job->prompt, std::string(LEGACY_DOER_INSTRUCTION),
                                                                std::move(files), job->signal,
                                                                withPlainMimeType(m_deps.storeFile));
            result = co_await std::move(calling);
        } else {
            auto calling = doerCall(*job, model);
            result = co_await std::move(calling);
        }
        // A run cancelled or deleted while its files were stored keeps no result.
        if (job->signal->cancelled())
            throw gateway::CancelledError("Aborted");
        // 7-9. The result record.
        const int64_t now = m_deps.sources.nowMillis();
        ArtifactRecord record;
        record.id = "exec-" + job->runId;
        record.name = "Execution Result: " + js::jsSlice(job->prompt, 0, 30) + "...";
        record.type = "md";
        record.content = result.content + generatedFilesSection(result.storedFiles);
        record.createdAt = record.updatedAt = now;
        record.prompt = job->prompt;
        record.score = 1;
        record.metadata = Json{{"runId", job->runId}, {"executionResult", true}};
        auto saved = m_deps.storage.saveArtifact(toJson(record));
        if (saved.has_error())
            throw CoreError(saved.error());
        // 10. Every task is done.
        setToolTaskStatus(*job, engine::TaskStatus::Done, std::nullopt);
        setProgress(job->runId, RunProgress{1, 1, std::string(status::EXECUTING)});
        // 11. The run is complete, with its one task entry.
        if (auto stored = readRunRecord(m_deps.storage, job->runId, TOOL_EXECUTION_LOG)) {
            stored->status = status::COMPLETE;
            stored->updatedAt = now;
            RunTaskEntry entry;
            entry.id = EXEC_TASK_ID;
            entry.prompt = js::jsSlice(job->prompt, 0, 500);
            entry.status = "done";
            entry.artifacts = {record.id};
            entry.createdAt = job->createdAt;
            stored->tasks = {entry};
            auto written = m_deps.storage.saveRun(toJson(*stored));
            if (written.has_error())
                throw CoreError(written.error());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    m_deps.ledger.end(job->runId);
    if (failure) {
        std::string message = "Unknown Error";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            if (e.what()[0])
                message = e.what();
        } catch (...) {
        }
        const bool cancelled = job->signal->cancelled();
        log::error(TOOL_EXECUTION_LOG, "run {} {}: {}", job->runId, cancelled ? "cancelled" : "failed", message);
        notice(cancelled ? "notice" : "banner", cancelled ? std::string("Run cancelled.") : "Execution failed: " + message);
        setToolTaskStatus(*job, engine::TaskStatus::Failed, message);
        if (auto stored = readRunRecord(m_deps.storage, job->runId, TOOL_EXECUTION_LOG); stored && stored->status == status::EXECUTING) {
            stored->status = cancelled ? status::CANCELLED : status::ERROR;
            stored->updatedAt = m_deps.sources.nowMillis();
            writeRunRecord(m_deps.storage, *stored, TOOL_EXECUTION_LOG);
        }
    }
    // Always: the progress keeps its counts (0 of 1 when it had none).
    if (RunProgress* entry = progressOf(job->runId); !entry || entry->total == 0)
        setProgress(job->runId, RunProgress{0, 1, std::string(status::EXECUTING)});
    auto stored = readRunRecord(m_deps.storage, job->runId, TOOL_EXECUTION_LOG);
    leaveFlight(job->runId, stored);
    emitRunEnd(job->runId, stored);
}

} // namespace zornes::runs
