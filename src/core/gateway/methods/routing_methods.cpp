// "routing.*": the ModeMap with the models it resolves to, and every way the
// page changes it. Each change is stored first, then announced.
#include "core/gateway/methods/gateway_methods.hpp"
#include "core/gateway/methods/method_params.hpp"

#include <algorithm>

namespace zornes::gateway {

namespace {

namespace asio = boost::asio;

// An empty optional becomes an explicit null, so the field is present in the view either way.
Json modelOrNull(const std::optional<ModelInfo>& model)
{
    return model ? toJson(*model) : Json(nullptr);
}

/// What the routing settings show: stored values, resolved models, mixes and families.
Json routingView(ModelRegistry& registry)
{
    // Both objects are keyed by role name. `stored` keeps the value as it was set, which can be a
    // mix policy or `inherit:worker`, while `resolved` holds the full model that value leads to
    // now.
    Json stored = Json::object();
    Json resolved = Json::object();
    for (const auto& [mode, value] : registry.getModeMap()) {
        stored[std::string(appModeName(mode))] = value;
        resolved[std::string(appModeName(mode))] = toJson(registry.getModelForMode(mode));
    }
    Json mixes = Json::array();
    for (std::string_view policy : {MIX_POLICIES::PREMIUM, MIX_POLICIES::FAST}) {
        Json rotation = Json::array();
        for (const auto& model : registry.resolveMixedRotation(policy))
            rotation.push_back(model.id);
        // Rotating needs at least two models, so a policy that resolves to one is still listed,
        // with its single id, but as unavailable. The braced list is evaluated from left to right,
        // so the size is read before `rotation` is moved out; keep "available" ahead of
        // "rotation".
        mixes.push_back(Json{{"value", policy},
                             {"label", ModelRegistry::mixPolicyLabel(policy)},
                             {"available", rotation.size() >= 2},
                             {"rotation", std::move(rotation)}});
    }
    Json families = Json::array();
    for (const auto& family : registry.getModelFamilies()) {
        // The pick is made once per family and feeds both fields, so "available" is true exactly
        // when "pick" holds an id.
        auto pick = registry.pickFamilyModel(family);
        families.push_back(Json{{"id", family.id},
                                {"label", family.label},
                                {"available", pick.has_value()},
                                {"pick", pick ? Json(pick->id) : Json(nullptr)}});
    }
    return Json{{"modeMap", std::move(stored)},
                {"resolved", std::move(resolved)},
                {"mergerModel", modelOrNull(registry.resolveMergerModel())},
                {"pristine", registry.isModeMapPristine()},
                {"mixPolicies", std::move(mixes)},
                {"families", std::move(families)}};
}

// Reduces a bulk assignment to role name and model id; the full models are already in the view's
// "resolved" part.
Json assignments(const std::map<AppMode, ModelInfo>& routed)
{
    Json out = Json::object();
    for (const auto& [mode, model] : routed)
        out[std::string(appModeName(mode))] = model.id;
    return out;
}

/// Refuses a routing value the registry could never resolve for the role.
void checkRoutingValue(ModelRegistry& registry, AppMode mode, const std::string& value)
{
    // Symbolic values are settled before the id lookup, which is meant for concrete models. A mix
    // policy is accepted for every role, even when its rotation is too short at the moment.
    if (ModelRegistry::isMixPolicy(value))
        return;
    if (ModelRegistry::isInheritWorker(value)) {
        // The other roles may inherit, and what the worker currently resolves to is not checked
        // here.
        if (mode == AppMode::CODE_GEN)
            throw CoreError("bad_request", "`inherit:worker` is not valid for role CODE_GEN.");
        return;
    }
    if (!registry.getModelById(value))
        throw CoreError("not_found", "Unknown model `" + value + "`.");
}

// Used when the request is well formed but nothing suitable is available now, which sets it apart
// from "bad_request" and "not_found". Being noreturn, it lets callers dereference their optional
// right after the check.
[[noreturn]] void rejected(std::string message)
{
    throw CoreError("rejected", std::move(message));
}

} // namespace

void installRoutingMethods(core::MethodRegistry& methods, core::EventBus& events, ModelRegistry& registry)
{
    // Shared ending of every changing method: call it only after the registry has taken the
    // change, because it announces first and then builds the view from the registry's current
    // state. Keys in `extra` are added to that view and replace any of the same name. The handlers
    // capture this lambda by copy since the local one is gone once installation returns; the bus
    // and registry inside it stay references.
    auto changed = [&events, &registry](Json extra = Json::object()) {
        events.emit(std::string(ROUTING_CHANGED_EVENT), Json::object());
        Json view = routingView(registry);
        for (auto& [key, value] : extra.items())
            view[key] = value;
        return view;
    };

    methods.add("routing.get", [&registry](Json) -> asio::awaitable<Json> { co_return routingView(registry); });

    methods.add("routing.set", [&registry, changed](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "routing.set");
        AppMode mode = requireRole(params);
        std::string value = requireText(params, "value");
        // Checked before the registry is touched, so a refused value leaves the map as it was and
        // raises no event.
        checkRoutingValue(registry, mode, value);
        registry.setModelForMode(mode, value);
        co_return changed();
    });

    methods.add("routing.reset", [&registry, changed](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "routing.reset");
        // "all" is compared before requireRole, which accepts only role names. A missing role
        // fails this comparison and is then reported by requireRole. Resetting all roles still
        // raises a single event, after the loop.
        if (optionalText(params, "role") == std::optional<std::string>("all")) {
            for (AppMode mode : ALL_APP_MODES)
                registry.resetModeToDefault(mode);
        } else {
            registry.resetModeToDefault(requireRole(params));
        }
        co_return changed();
    });

    methods.add("routing.setAll", [&registry, changed](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "routing.setAll");
        std::string modelId = requireText(params, "modelId");
        if (!registry.setAllModesTo(modelId))
            throw CoreError("not_found", "Unknown model `" + modelId + "`.");
        co_return changed();
    });

    methods.add("routing.setFamily", [&registry, changed](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "routing.setFamily");
        std::string familyId = requireText(params, "familyId");
        const auto& families = registry.getModelFamilies();
        // The id is checked first so that the two failures stay distinct: an unknown family is
        // "not_found", while a known family without a usable model is "rejected" below.
        if (std::none_of(families.begin(), families.end(), [&](const auto& f) { return f.id == familyId; }))
            throw CoreError("not_found", "Unknown model family `" + familyId + "`.");
        auto picked = registry.setAllModesToFamily(familyId);
        if (!picked)
            rejected("No model of the family `" + familyId + "` is available yet.");
        co_return changed(Json{{"picked", toJson(*picked)}});
    });

    methods.add("routing.setProviderBest", [&registry, changed](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "routing.setProviderBest");
        std::string provider = requireText(params, "provider");
        // The provider name is passed on without a check of its own, so an empty pick is the one
        // failure reported, whatever its cause.
        auto picked = registry.setAllModesToProviderBest(provider);
        if (!picked)
            rejected("No model of the provider `" + provider + "` is available yet.");
        co_return changed(Json{{"picked", toJson(*picked)}});
    });

    methods.add("routing.setMixed", [&registry, changed](Json) -> asio::awaitable<Json> {
        // An empty result means no assignment was made, so the method throws before anything is
        // announced. On success "assigned" tells the page which model each role was given.
        auto routed = registry.setMixedRouting();
        if (!routed)
            rejected("No model family is available yet.");
        co_return changed(Json{{"assigned", assignments(*routed)}});
    });

    methods.add("routing.setKestrivel", [&registry, changed](Json) -> asio::awaitable<Json> {
        auto routed = registry.setKestrivelRoleRouting();
        if (!routed)
            rejected("No Kestrivel runtime mode is available.");
        co_return changed(Json{{"assigned", assignments(*routed)}});
    });
}

} // namespace zornes::gateway
