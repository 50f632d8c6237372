#include "core/runtime/runtime_errors.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/json_fields.hpp"

namespace zornes::runtime {
namespace {

bool containsNoCase(std::string_view text, std::string_view needle)
{
    return js::lowerForMatching(text).find(needle) != std::string::npos;
}

/// "120 s", or "250 ms" for a wait that is not whole seconds.
std::string waitText(std::chrono::milliseconds wait)
{
    if (wait.count() >= 1000 && wait.count() % 1000 == 0)
        return std::to_string(wait.count() / 1000) + " s";
    return std::to_string(wait.count()) + " ms";
}

} // namespace

const std::vector<std::pair<std::string, std::string>>& kestrivelErrorFixes()
{
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"class_not_ready", "No model of this class is serving and this mode will not wait. Try the same request "
                            "without the .fast disposition."},
        {"class_no_capacity", "A model of this class would only fit if something were stopped. Free memory in "
                              "Kestrivel, or pick a loaded class."},
        {"class_no_route", "This runtime cannot serve that class at all. Activate the fleet that declares it, or add "
                           "a provider key in Kestrivel."},
        {"class_gated", "That modality is switched off in Kestrivel (Setup \u203a Media). Enable it there, then retry."},
        {"class_floor_blocked", "Every route for this class is above the user's privacy floor. Lower the floor in "
                                "Kestrivel or use a .local mode."},
        {"class_endpoint_mismatch", "The request named two different classes. Pick one mode for this call."},
        {"class_unknown", "Unknown class in that mode id. Pick one of the classes the runtime reports under "
                          "/v1/kestrivel/classes."},
        {"mode_not_permitted", "This app's Kestrivel mode set does not include that mode. Widen it in Kestrivel, or "
                               "pick a permitted mode."},
        {"plan_too_deep", "That request needs more model classes in sequence than a single call allows. Split it into "
                          "steps."},
        {"admission_timed_out", "A model was still loading when the call timed out. It is still loading \u2014 retry "
                                "in a moment."},
        {"fusion_single_core", "Fusion needs a panel, and that class runs one core at a time. Use auto or deep instead."},
        {"cluster_unbound", "kestrivel/cluster needs a cluster named. Pick one from the cluster list, or send "
                            "kestrivel-cluster: auto."},
        {"curator_unbound", "That cluster has no curator bound. Bind one in Kestrivel before addressing it."},
        {"curator_lane_missing", "The bound curator lane is no longer on this box. Re-bind the cluster to a lane that "
                                 "is."},
        {"curator_window_too_small", "The bound curator's context window is below the curator floor. Bind a "
                                     "wider-window model."},
        {"cluster_class_unsupported", "Cluster answers only classes with something to curate \u2014 not vision, "
                                      "perception, transcribe or embed."},
        {"cluster_busy", "Another curation of that cluster is already running. Wait for it to finish."},
        {"persist_not_permitted", "This app may not write to the night ledger. That is a settled answer \u2014 do not "
                                  "retry."},
        {"artifact_expired", "That artifact expired. Re-run the request, and fetch artifacts before their expires_at "
                             "next time."},
    };
    return table;
}

std::optional<std::string> kestrivelFixText(std::string_view code)
{
    for (const auto& [known, fix] : kestrivelErrorFixes())
        if (known == code)
            return fix;
    return std::nullopt;
}

KestrivelErrorInfo parseKestrivelError(const Json& body, const std::string& fallback)
{
    KestrivelErrorInfo info;
    const Json error = body.is_object() && body.contains("error") && body["error"].is_object() ? body["error"] : Json::object();
    Json meta = Json::object();
    if (error.contains("kestrivel") && error["kestrivel"].is_object())
        meta = error["kestrivel"];
    else if (body.is_object() && body.contains("kestrivel") && body["kestrivel"].is_object())
        meta = body["kestrivel"];
    info.code = textField(error, "code");
    info.type = textField(error, "type");
    info.modeClass = textField(meta, "class");
    info.rungReached = textField(meta, "rung_reached");
    if (meta.contains("fix") && meta["fix"].is_array())
        for (const auto& item : meta["fix"])
            if (item.is_string())
                info.fix.push_back(item.get<std::string>());
    if (info.fix.empty() && info.code)
        if (auto fix = kestrivelFixText(*info.code))
            info.fix.push_back(*fix);
    auto message = textField(error, "message");
    info.message = message && !js::jsTrim(*message).empty() ? *message : fallback;
    return info;
}

std::string formatKestrivelError(const KestrivelErrorInfo& info)
{
    std::string out = info.message;
    if (info.modeClass)
        out += " (class: " + *info.modeClass + ")";
    if (!info.fix.empty()) {
        out += " \u2014 ";
        for (size_t i = 0; i < info.fix.size(); ++i)
            out += (i ? " " : "") + info.fix[i];
    }
    return out;
}

std::string runtimeNotRunningText(std::string_view origin)
{
    return "Kestrivel Runtime is not running. Start the runtime or use Auto Detect in Settings. Last checked " +
           std::string(origin) + ".";
}

std::string rewriteKestrivelError(std::string_view message, std::string_view origin, bool connectFailure)
{
    if (connectFailure || containsNoCase(message, "failed to fetch"))
        return runtimeNotRunningText(origin);
    if (containsNoCase(message, "engine_timeout"))
        return "Kestrivel Runtime timed out while routing the request.";
    if (containsNoCase(message, "no_provider_configured"))
        return "Kestrivel Runtime has no provider configured. Add a provider key or download a local model in Kestrivel.";
    if (containsNoCase(message, "runtime_model_missing"))
        return "Kestrivel Runtime local model is missing. Download or start the selected local runtime model.";
    for (const auto& [code, fix] : kestrivelErrorFixes()) {
        if (message.find(code) == std::string_view::npos)
            continue;
        if (message.find(fix) != std::string_view::npos)
            break;
        return js::jsTrim(message) + " \u2014 " + fix;
    }
    if (message.empty())
        return "Kestrivel Runtime request failed.";
    return std::string(message);
}

bool isConnectFailure(const net::NetworkError& error)
{
    return error.failure() == net::NetworkFailure::Connect ||
           (error.failure() == net::NetworkFailure::Timeout && error.phase() == net::TimeoutPhase::Connect);
}

std::string runtimeNetworkFailureText(const net::NetworkError& error, std::string_view origin)
{
    if (isConnectFailure(error))
        return runtimeNotRunningText(origin);
    const std::string at = "Kestrivel Runtime at " + std::string(origin);
    switch (error.failure()) {
    case net::NetworkFailure::Timeout:
        switch (error.phase()) {
        case net::TimeoutPhase::FirstByte:
            return at + " took the request but did not answer within " + waitText(error.waited()) + ".";
        case net::TimeoutPhase::Idle:
            return at + " fell silent for " + waitText(error.waited()) + " in the middle of its answer.";
        default:
            return at + " did not finish its answer within " + waitText(error.waited()) + ".";
        }
    case net::NetworkFailure::TooLarge:
        return at + " sent an answer larger than this app reads; it was not kept.";
    case net::NetworkFailure::Truncated:
        return at + " closed the connection before its answer was complete.";
    case net::NetworkFailure::Redirects:
        return at + " redirected the request too many times.";
    case net::NetworkFailure::InvalidUrl:
        return "The Kestrivel Runtime base URL is not a valid address. Fix it in Settings.";
    default:
        return at + " sent a reply that could not be read.";
    }
}

} // namespace zornes::runtime
