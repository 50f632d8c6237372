#include "core/runtime/runtime_routing.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/runtime/runtime_errors.hpp"

#include <algorithm>

namespace zornes::runtime {
namespace {

using gateway::KestrivelModeRow;

bool isCodeKind(std::string_view kind)
{
    return kind == "code" || kind == "code_patch" || kind == "html" || kind == "render";
}

bool isTextKind(std::string_view kind)
{
    return kind == "markdown" || kind == "findings";
}

bool isJudgeRole(std::string_view role)
{
    static const js::JsRegex pattern = js::JsRegex::compile(
        R"(judge|review|fact.?check|verif|audit|prosecut|critic|\bcop\b|hawk|stabiliz|resolver)", "i").value();
    return pattern.test(role);
}

bool isReinferable(std::string_view modeClass)
{
    return modeClass.empty() || modeClass == "text" || modeClass == "code";
}

std::string buildModelId(const std::string& modeClass, const std::string& disposition)
{
    return modeClass.empty() ? "kestrivel/" + disposition : "kestrivel/" + modeClass + "." + disposition;
}

std::string requestedWireId(const std::string& requestedId)
{
    auto spec = gateway::parseKestrivelModeId(requestedId);
    return spec.recognized ? spec.wireId : requestedId;
}

void finish(KestrivelRouteDecision& d)
{
    d.modelId = buildModelId(d.modeClass, d.disposition);
    d.changed = d.modelId != requestedWireId(d.requestedId);
}

struct WantedClass {
    std::string modeClass;
    std::optional<std::string> reason;
};

WantedClass classForTask(const KestrivelTaskShape& task, const std::string& pinned)
{
    const std::string& kind = task.outputKind;
    size_t attached = gateway::attachmentCount(task.attachments);
    if (attached > 0)
        return {"", std::to_string(attached) + " non-text input(s) attached \u2014 runtime detects the class from the request"};
    if (task.fanIn >= 2) {
        std::string c = isCodeKind(kind) ? "code" : "text";
        return {c, "fan-in synthesis (" + std::to_string(task.fanIn) + " upstreams) of " + (kind.empty() ? "text" : kind) +
                       " \u2192 " + c};
    }
    if (kind == "findings" && isJudgeRole(task.role))
        return {"judge", task.role + " grades against a rubric and emits findings \u2192 judge"};
    if (isCodeKind(kind))
        return {"code", kind + " deliverable \u2192 code"};
    if (isTextKind(kind))
        return {"text", kind + " deliverable \u2192 text"};
    if (kind == "json") {
        if (!pinned.empty())
            return {pinned, std::nullopt};
        return {"text", "json deliverable with no pinned class \u2192 text"};
    }
    return {pinned, std::nullopt};
}

std::string blanks(std::string code)
{
    std::replace(code.begin(), code.end(), '_', ' ');
    return code;
}

} // namespace

KestrivelRouteDecision defaultKestrivelDecision(std::string_view modelId)
{
    auto spec = gateway::parseKestrivelModeId(modelId);
    KestrivelRouteDecision d;
    d.requestedId = std::string(modelId);
    d.modelId = spec.recognized ? spec.wireId : std::string(modelId);
    d.modeClass = spec.modeClass;
    d.disposition = spec.disposition;
    return d;
}

bool isKestrivelRouteRoutable(std::string_view modeClass, std::string_view disposition,
                              const std::vector<KestrivelModeRow>& rows)
{
    if (!gateway::kestrivelClassAllows(modeClass, disposition))
        return false;
    if (modeClass.empty())
        return true;
    const std::string id = "kestrivel/" + std::string(modeClass);
    auto row = std::find_if(rows.begin(), rows.end(), [&](const KestrivelModeRow& r) { return r.id == id; });
    if (row == rows.end())
        return true;
    if (row->availability == "unavailable" || (row->availability == "cloud" && disposition == "local"))
        return false;
    return row->dispositions.empty() ||
           std::find(row->dispositions.begin(), row->dispositions.end(), disposition) != row->dispositions.end();
}

KestrivelRouteDecision routeKestrivelTask(std::string_view modelId, const KestrivelTaskShape& task,
                                          const std::vector<KestrivelModeRow>& rows)
{
    KestrivelRouteDecision d = defaultKestrivelDecision(modelId);
    auto spec = gateway::parseKestrivelModeId(modelId);
    if (!gateway::isKestrivelModelId(modelId) || !spec.recognized || spec.disposition == "cluster")
        return d;
    if (isReinferable(spec.modeClass) && !(task.userPinned && !spec.modeClass.empty())) {
        WantedClass wanted = classForTask(task, spec.modeClass);
        // Attached media leave the class to the runtime even when none was named.
        if (wanted.modeClass.empty() && spec.modeClass.empty() && wanted.reason)
            d.reasons.push_back(*wanted.reason);
        if (wanted.modeClass != spec.modeClass) {
            if (wanted.modeClass.empty() || isKestrivelRouteRoutable(wanted.modeClass, d.disposition, rows)) {
                d.modeClass = wanted.modeClass;
                d.classInferred = true;
                if (wanted.reason)
                    d.reasons.push_back(*wanted.reason);
            } else {
                d.reasons.push_back("wanted " + wanted.modeClass + " but the runtime reports it as not routable at ." +
                                    d.disposition + " \u2014 kept " + (spec.modeClass.empty() ? "detect" : spec.modeClass));
            }
        }
    }
    if (task.allowTools && !d.modeClass.empty() && d.modeClass != "text" && d.modeClass != "code" && d.modeClass != "judge") {
        d.reasons.push_back(d.modeClass + " cannot drive the tool loop \u2014 falling back to detect");
        d.modeClass.clear();
        d.classInferred = true;
    }
    if (task.fanIn >= 2 && d.disposition == "auto" && !task.userPinned &&
        (d.modeClass.empty() || gateway::kestrivelClassAllows(d.modeClass, "deep"))) {
        d.disposition = "deep";
        d.reasons.push_back("fan-in synthesis on auto \u2192 deep (best route, second opinion permitted)");
    }
    finish(d);
    return d;
}

KestrivelRouteDecision routeKestrivelCall(std::string_view modelId, std::string_view shape,
                                          const std::vector<KestrivelModeRow>& rows, bool judgeFusion)
{
    KestrivelRouteDecision d = defaultKestrivelDecision(modelId);
    auto spec = gateway::parseKestrivelModeId(modelId);
    if (!gateway::isKestrivelModelId(modelId) || !spec.recognized || spec.disposition == "cluster" ||
        !isReinferable(spec.modeClass))
        return d;
    const std::string shapeName = shape == "judge" || shape == "code" || shape == "embed" ? std::string(shape) : "text";
    const std::string wanted = shapeName;
    if (wanted != spec.modeClass) {
        if (isKestrivelRouteRoutable(wanted, d.disposition, rows)) {
            d.modeClass = wanted;
            d.classInferred = true;
            d.reasons.push_back(shapeName + " call \u2192 " + wanted);
        } else {
            d.reasons.push_back("wanted " + wanted + " for the " + shapeName +
                                " call but the runtime reports it as not routable at ." + d.disposition);
        }
    }
    if (shapeName == "judge" && judgeFusion && d.modeClass == "judge" && d.disposition != "local" &&
        d.disposition != "fusion" && isKestrivelRouteRoutable("judge", "fusion", rows)) {
        d.disposition = "fusion";
        d.reasons.push_back("judge panel \u2192 fusion (diverse panel plus a judge)");
    }
    finish(d);
    return d;
}

std::optional<std::string> kestrivelErrorCodeIn(std::string_view message)
{
    std::optional<std::string> best;
    for (const auto& [code, fix] : kestrivelErrorFixes())
        if (message.find(code) != std::string_view::npos && (!best || code.size() > best->size()))
            best = code;
    return best;
}

std::optional<KestrivelRouteDecision> stepDownKestrivelRoute(const KestrivelRouteDecision& decision,
                                                             std::string_view errorMessage, int limit)
{
    auto code = kestrivelErrorCodeIn(errorMessage);
    if (!code || static_cast<int>(decision.stepDowns.size()) >= limit || decision.disposition == "cluster")
        return std::nullopt;
    KestrivelRouteDecision next = decision;
    std::string note;
    auto dropClass = [&](const std::string& reason) {
        if (decision.modeClass.empty() || !decision.classInferred)
            return false;
        next.modeClass.clear();
        next.classInferred = false;
        note = reason + "; letting the runtime detect the class instead of " + decision.modeClass;
        return true;
    };
    const std::string& c = *code;
    const std::string& disposition = decision.disposition;
    bool stepped = false;
    if (c == "class_not_ready") {
        if (disposition == "fast") {
            next.disposition = "auto";
            note = "fast refused to wait for a load; auto will wait";
            stepped = true;
        } else {
            stepped = dropClass("no ready model of that class");
        }
    } else if (c == "admission_timed_out" || c == "class_no_capacity") {
        if (disposition == "local") {
            stepped = dropClass("nothing of that class fits on the box");
        } else if (disposition == "auto" || disposition == "deep") {
            next.disposition = "fast";
            note = blanks(c) + "; using ready models only";
            stepped = true;
        } else if (disposition == "fast") {
            next.disposition = "cheap";
            note = "no ready model either; taking the cheapest route that can";
            stepped = true;
        } else if (disposition == "cheap" || disposition == "fusion") {
            stepped = dropClass(blanks(c));
        }
    } else if (c == "fusion_single_core") {
        if (disposition == "fusion") {
            next.disposition = "deep";
            note = "that class runs one core at a time, so no panel; deep instead";
            stepped = true;
        }
    } else if (c == "class_no_route" || c == "class_gated" || c == "class_unknown") {
        std::string fix = kestrivelFixText(c).value_or("");
        stepped = dropClass(js::lowerForMatching(fix.substr(0, fix.find('.'))));
    } else if (c == "class_floor_blocked") {
        if (disposition != "local") {
            next.disposition = "local";
            note = "routes for that class sit above the privacy floor; staying on-device";
            stepped = true;
        } else {
            stepped = dropClass("no on-device route for that class");
        }
    } else if (c == "mode_not_permitted") {
        auto spec = gateway::parseKestrivelModeId(decision.requestedId);
        if (requestedWireId(decision.requestedId) == decision.modelId)
            return std::nullopt;
        next.modeClass = spec.modeClass;
        next.disposition = spec.disposition;
        next.classInferred = false;
        note = "the app's Kestrivel mode set excludes the inferred mode; back to the routed mode";
        stepped = true;
    }
    if (!stepped)
        return std::nullopt;
    finish(next);
    if (next.modelId == decision.modelId)
        return std::nullopt;
    next.stepDowns.push_back(KestrivelStepDown{c, decision.modelId, next.modelId, note});
    return next;
}

KestrivelRuntimeSnapshot snapshotKestrivelModes(const std::vector<KestrivelModeRow>& rows, const std::string& baseUrl,
                                                int64_t at)
{
    KestrivelRuntimeSnapshot snapshot;
    snapshot.at = at;
    snapshot.baseUrl = baseUrl;
    for (const auto& row : rows) {
        if (row.availability == "unavailable")
            snapshot.unavailable.emplace_back(row.id, row.why.value_or(""));
        else
            snapshot.routable.push_back(row.id);
        if (row.availability == "cloud" && gateway::findKestrivelClass(row.modeClass))
            snapshot.cloudOnly.push_back(row.id);
    }
    return snapshot;
}

Json toJson(const KestrivelRuntimeSnapshot& snapshot)
{
    Json unavailable = Json::array();
    for (const auto& [id, why] : snapshot.unavailable)
        unavailable.push_back(Json{{"id", id}, {"why", why}});
    Json out = Json::object();
    out["at"] = snapshot.at;
    out["baseUrl"] = snapshot.baseUrl;
    out["routable"] = snapshot.routable;
    out["unavailable"] = unavailable;
    out["cloudOnly"] = snapshot.cloudOnly;
    return out;
}

Json toJson(const KestrivelRouteDecision& d)
{
    Json stepDowns = Json::array();
    for (const auto& s : d.stepDowns)
        stepDowns.push_back(Json{{"code", s.code}, {"from", s.from}, {"to", s.to}, {"note", s.note}});
    Json out = Json::object();
    out["requestedId"] = d.requestedId;
    out["modelId"] = d.modelId;
    out["class"] = d.modeClass.empty() ? Json() : Json(d.modeClass);
    out["disposition"] = d.disposition;
    out["classInferred"] = d.classInferred;
    out["reasons"] = d.reasons;
    out["changed"] = d.changed;
    out["stepDowns"] = stepDowns;
    return out;
}

Json buildKestrivelRouteRecord(const KestrivelRouteDecision& d, const Json& meta,
                               const std::optional<std::string>& resolvedModelId)
{
    Json decision = toJson(d);
    Json record = Json::object();
    record["requested"] = d.requestedId;
    record["routed"] = d.modelId;
    record["class"] = decision["class"];
    record["disposition"] = d.disposition;
    record["classInferred"] = d.classInferred;
    record["reasons"] = decision["reasons"];
    record["stepDowns"] = decision["stepDowns"];
    if (resolvedModelId && !resolvedModelId->empty() && *resolvedModelId != d.modelId)
        record["winningModel"] = *resolvedModelId;
    if (!meta.is_object())
        return record;
    auto present = [&](const char* key) -> const Json* {
        auto found = meta.find(key);
        if (found == meta.end() || found->is_null())
            return nullptr;
        if (found->is_string() && found->get_ref<const std::string&>().empty())
            return nullptr;
        if ((found->is_array() || found->is_object()) && found->empty())
            return nullptr;
        return &*found;
    };
    if (auto v = present("resolved_mode"); v && v->is_string())
        record["resolvedMode"] = *v;
    if (auto v = present("detected"); v && v->is_object() && v->contains("from") && (*v)["from"].is_string())
        record["detectedFrom"] = (*v)["from"];
    if (auto v = present("plan"); v && v->is_array()) {
        Json plan = Json::array();
        for (const auto& step : *v) {
            if (!step.is_object())
                continue;
            Json entry = Json::object();
            for (const char* key : {"role", "class", "lane", "model", "rung", "ms"})
                if (step.contains(key))
                    entry[key] = step[key];
            plan.push_back(entry);
        }
        record["plan"] = plan;
    }
    if (auto v = present("refused"); v && v->is_array())
        record["refused"] = v->size();
    if (auto v = present("decision_id"); v && v->is_string())
        record["decisionId"] = *v;
    if (auto v = present("savings"); v && v->is_number())
        record["savings"] = *v;
    if (auto v = present("from_cache"); v && v->is_boolean())
        record["fromCache"] = *v;
    return record;
}

} // namespace zornes::runtime
