// The models methods of the bridge: the routing of the five roles with the
// catalogue ("models.list"), and routing a role or all five to a model or a
// mix policy ("models.set").
#include "core/bridge/bridge_params.hpp"
#include "core/bridge/methods/bridge_text.hpp"
#include "core/bridge/methods/method_groups.hpp"

#include <algorithm>

namespace zornes::bridge {

namespace asio = boost::asio;

namespace {

constexpr std::string_view INHERIT_WORKER = "inherit:worker";

const Json& roleDescriptions()
{
    static const Json roles{{"CODE_GEN", "workers \xE2\x80\x94 every variant/task"},
                            {"ARCHITECT", "planner \xE2\x80\x94 angles + DAG planning"},
                            {"RESEARCH", "research grounding"},
                            {"MISSION", "mission control"},
                            {"MERGER", "merger/synthesis (inherit:worker = same as CODE_GEN)"}};
    return roles;
}

Json routingReferences(gateway::ModelRegistry& models)
{
    Json routing = Json::object();
    for (gateway::AppMode mode : gateway::ALL_APP_MODES)
        routing[std::string(gateway::appModeName(mode))] = modelReference(models.getModelForMode(mode));
    return routing;
}

Json listModels(AgentBridgeMethodDeps& deps, const Json& params)
{
    const bool all = readBooleanParam(params, "all").value_or(false);
    gateway::ModelRegistry& models = deps.models;
    gateway::ModeMap stored = models.getModeMap();
    Json routing = Json::object();
    for (gateway::AppMode mode : gateway::ALL_APP_MODES) {
        const std::string value = stored.contains(mode) ? stored[mode] : std::string();
        Json entry{{"stored", value}};
        if (gateway::ModelRegistry::isMixPolicy(value))
            entry["policy"] = value;
        if (value == INHERIT_WORKER)
            entry["inheritsWorker"] = true;
        entry["resolved"] = modelReference(models.getModelForMode(mode));
        routing[std::string(gateway::appModeName(mode))] = std::move(entry);
    }
    std::vector<gateway::ModelInfo> available = models.getAvailableModels();
    auto usable = [&](const std::string& id) {
        return std::any_of(available.begin(), available.end(), [&](const auto& m) { return m.id == id; });
    };
    Json list = Json::array();
    for (const gateway::ModelInfo& model : all ? models.getAllModels() : available) {
        Json entry{{"id", model.id},
                   {"name", model.name},
                   {"provider", model.provider},
                   {"usable", usable(model.id)},
                   {"contextWindow", model.contextWindow},
                   {"capabilities", model.capabilities}};
        if (model.isFree.value_or(false))
            entry["free"] = true;
        if (model.isLocal.value_or(false))
            entry["local"] = true;
        if (model.pricing)
            entry["pricing"] = Json{{"input", model.pricing->input}, {"output", model.pricing->output}};
        list.push_back(std::move(entry));
    }
    return Json{{"routing", std::move(routing)}, {"roles", roleDescriptions()}, {"models", std::move(list)}};
}

Json setModel(AgentBridgeMethodDeps& deps, const Json& params)
{
    const std::string modelId = *readStringParam(params, "modelId", {.required = true});
    const std::string role =
        readEnumParam(params, "role", {"CODE_GEN", "ARCHITECT", "RESEARCH", "MISSION", "MERGER", "all"}).value_or("all");
    gateway::ModelRegistry& models = deps.models;
    if (modelId == INHERIT_WORKER && role != "MERGER")
        throw AgentBridgeError("bad_request", "`inherit:worker` is only valid for role MERGER.");
    if (modelId != INHERIT_WORKER && !gateway::ModelRegistry::isMixPolicy(modelId)) {
        auto model = models.getModelById(modelId);
        if (!model)
            throw AgentBridgeError("not_found",
                                   "Unknown model " + backquoted(modelId) + ". Call models.list with all=true for ids.");
        std::vector<gateway::ModelInfo> available = models.getAvailableModels();
        if (std::none_of(available.begin(), available.end(), [&](const auto& m) { return m.id == modelId; }))
            throw AgentBridgeError("rejected", backquoted(modelId) + " isn't usable \xE2\x80\x94 add a " + model->provider +
                                                   " API key in the app (Settings \xE2\x86\x92 API keys) first.");
    }
    Json updated = Json::array();
    for (gateway::AppMode mode : gateway::ALL_APP_MODES) {
        const std::string name(gateway::appModeName(mode));
        if (role != "all" && role != name)
            continue;
        models.setModelForMode(mode, modelId);
        updated.push_back(name);
    }
    if (deps.onRoutingChanged)
        deps.onRoutingChanged();
    return Json{{"updated", std::move(updated)}, {"routing", routingReferences(models)}};
}

} // namespace

void addModelMethods(BridgeMethodTable& table, const std::shared_ptr<AgentBridgeMethodDeps>& deps)
{
    table["models.list"] = [deps](Json params) -> asio::awaitable<Json> { co_return listModels(*deps, params); };
    table["models.set"] = [deps](Json params) -> asio::awaitable<Json> { co_return setModel(*deps, params); };
}

} // namespace zornes::bridge
