#include "core/engine/kestrivel_task_route.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/logger.hpp"

namespace zornes::engine {

bool isRuntimeModelSpec(const AgentSpec& spec)
{
    return spec.provider == gateway::provider::KESTRIVEL || gateway::isKestrivelModelId(spec.model);
}

bool planUsesKestrivel(const Plan& plan)
{
    for (const auto& spec : plan.agent_specs)
        if (isRuntimeModelSpec(spec))
            return true;
    for (const auto& task : plan.tasks)
        if (task->model_override && gateway::isKestrivelModelId(*task->model_override))
            return true;
    return false;
}

gateway::SharedAttachments taskKestrivelAttachments(const TaskSpec& task, const gateway::SharedAttachments& runAttachments)
{
    if (task.isMerger() || task.inputs.from_user_prompt == false || gateway::attachmentCount(runAttachments) == 0)
        return nullptr;
    return runAttachments;
}

runtime::KestrivelRouteDecision planKestrivelTaskRoute(const TaskSpec& task, const AgentSpec& spec,
                                                       const gateway::SharedAttachments& attachments,
                                                       const std::vector<gateway::KestrivelModeRow>& rows)
{
    runtime::KestrivelTaskShape shape;
    shape.role = task.execution.agent_role;
    shape.outputKind = task.output.kind;
    shape.fanIn = static_cast<int64_t>(task.fanIn());
    const std::string role = js::lowerForMatching(task.execution.agent_role);
    shape.allowTools = task.execution.allow_tools || role.find("execution") != std::string::npos ||
                       role.find("doer") != std::string::npos;
    shape.attachments = attachments;
    shape.userPinned = task.model_override.has_value();
    return runtime::routeKestrivelTask(spec.model, shape, rows);
}

void applyKestrivelCall(gateway::GenerateOptions& options, const std::string& modelId,
                        const gateway::SharedAttachments& attachments)
{
    options.modelId = modelId;
    if (gateway::attachmentCount(attachments) > 0) {
        gateway::KestrivelCallExtras extras;
        extras.attachments = attachments;
        options.kestrivel = std::move(extras);
    }
}

std::string kestrivelPreflightLine(const runtime::KestrivelRuntimeSnapshot& snapshot, size_t attachments, bool routingOn)
{
    std::string line = "Kestrivel pre-flight: " + std::to_string(snapshot.routable.size()) + " routable mode(s)";
    if (!snapshot.unavailable.empty()) {
        std::string ids;
        for (const auto& [id, why] : snapshot.unavailable) {
            std::string shortId = id.rfind("kestrivel/", 0) == 0 ? id.substr(10) : id;
            ids += (ids.empty() ? "" : ", ") + shortId;
        }
        line += ", " + std::to_string(snapshot.unavailable.size()) + " unavailable (" + ids + ")";
    }
    if (attachments > 0)
        line += ", " + std::to_string(attachments) + " media attachment(s) riding leaf tasks";
    if (!routingOn)
        line += " \u2014 DAG routing OFF, every task uses its routed mode as-is";
    return line + ".";
}

boost::asio::awaitable<void> runKestrivelPreflight(Plan& plan, const EngineRuntime& runtime, bool routingOn,
                                                   size_t attachments, CancelSignal signal, int64_t now)
{
    if (runtime.refreshModes) {
        try {
            co_await runtime.refreshModes(signal);
        } catch (const std::exception& e) {
            log::debug("[ZorneService]", "Kestrivel pre-flight refresh failed: {}", e.what());
        }
    }
    auto rows = runtime.modeRows ? runtime.modeRows() : gateway::builtInKestrivelModeRows();
    auto snapshot = runtime::snapshotKestrivelModes(rows, runtime.baseUrl ? runtime.baseUrl() : std::string(), now);
    Json& meta = plan.mutableMetadata();
    meta["kestrivel"] = Json{{"snapshot", runtime::toJson(snapshot)}};
    log::info("[ZorneService]", "{}", kestrivelPreflightLine(snapshot, attachments, routingOn));
}

std::optional<std::string> routedKestrivelCallModel(const ModelDirectory& models, const ZorneSettings& settings,
                                                    const EngineRuntime& runtime, gateway::AppMode mode,
                                                    const std::string& purpose)
{
    if (!settings.kestrivelDagRoutingEnabled)
        return std::nullopt;
    auto routed = models.getModelForMode(mode);
    if (!routed || (routed->provider != gateway::provider::KESTRIVEL && !gateway::isKestrivelModelId(routed->id)))
        return std::nullopt;
    auto rows = runtime.modeRows ? runtime.modeRows() : gateway::builtInKestrivelModeRows();
    auto decision = runtime::routeKestrivelCall(routed->id, purpose, rows, settings.kestrivelJudgeFusionEnabled);
    if (!decision.changed)
        return std::nullopt;
    return decision.modelId;
}

std::string failureMessage(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

bool isCancellation(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const gateway::CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace zornes::engine
