#pragma once
// `SendOptions`: how a run is started from outside the composer (the page's
// composer passes its text and settings through the same options), and the
// texts of the send handler's refusals. Plain values; any thread.

#include "core/foundation/json.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::runs {

inline constexpr std::string_view EMPTY_PROMPT_TEXT = "The prompt is empty.";
inline constexpr std::string_view IN_FLIGHT_NOTICE =
    "A run is already in flight — wait for it to finish or press Cancel first.";
inline constexpr std::string_view IN_FLIGHT_REJECTION =
    "A run is already in flight — wait for it to finish or cancel it first.";
/// Cancel pressed while the plan is made; the same words as a run cancelled later.
inline constexpr std::string_view PLANNING_CANCELLED_TEXT = "Run cancelled.";
inline constexpr std::string_view NO_WORKER_KEY_REJECTION =
    "No usable API key for the routed worker model — add a provider key in the app (Settings → Keys) or switch models.";

struct SendOptions {
    /// The prompt to run (the composer's text when the page sends).
    std::optional<std::string> promptOverride;
    /// The start comes from the agent bridge.
    bool external = false;
    /// Do not switch the view to the new run.
    bool background = false;
    std::optional<std::string> workflowMode;
    std::optional<int> variantCount;
    std::optional<bool> compareBaseline;
    std::function<void(const std::string& runId)> onRunId;
    std::function<void(const std::string& text)> onRejected;
};

/// Reads {workflowMode?, variantCount?, compareBaseline?} of "runs.send"; a value of the wrong kind is
/// refused naming it, unknown keys are ignored.
SendOptions sendOptionsFromJson(const Json& json);

} // namespace zornes::runs
