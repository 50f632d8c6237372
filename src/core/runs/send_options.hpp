#pragma once
// `SendOptions`: how a run is started from outside the composer (the page's
// composer passes its text and settings through the same options), and the
// texts of the send handler's refusals. Plain values; any thread.

#include "core/foundation/json.hpp"
#include "core/runs/attachment_resolver.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::runs {

inline constexpr std::string_view EMPTY_PROMPT_TEXT = "The prompt is empty.";
inline constexpr std::string_view IN_FLIGHT_NOTICE =
    "A run is already in flight — wait for it to finish or press Cancel first.";
inline constexpr std::string_view IN_FLIGHT_REJECTION =
    "A run is already in flight — wait for it to finish or cancel it first.";
/// Cancel pressed while the plan is made; the same words as a run cancelled later.
inline constexpr std::string_view PLANNING_CANCELLED_TEXT = "Run cancelled.";
inline constexpr std::string_view NO_WORKER_KEY_REJECTION =
    "No usable API key for the routed worker model — add a provider key in the app (Settings → API keys) or switch models.";

/// The most bytes the files sent with one run may carry together.
inline constexpr std::size_t MAX_SEND_ATTACHMENT_BYTES = 25u * 1024u * 1024u;
inline constexpr std::string_view ATTACHMENTS_TOO_LARGE_TEXT =
    "The attached files are larger than 25 MB together; attach fewer or smaller files.";

/// The schedule occurrence a replayed run comes from.
struct ScheduledFrom {
    std::string scheduleId;
    std::string scheduleName;
    std::string sourceRunId;
    int64_t occurrenceAt = 0;
};

/// A run armed as a mission: it runs unattended under this spend cap.
struct MissionArm {
    double budgetUsd = 0;
    std::string name;
};

inline constexpr std::string_view MISSION_BUDGET_TEXT =
    "A mission needs a budget above $0 — enter a positive amount in US dollars.";
inline constexpr std::string_view DEFAULT_MISSION_NAME = "Overnight mission";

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
    /// The composer's attached files, which the tool path's calls name.
    std::vector<RunAttachment> attachments;
    /// Their attachment block (the manifest with the text-like files inlined), made where they are decoded.
    std::string attachmentBlock;
    /// Set by the scheduler's replay: the run is named after the schedule and reports its end to it.
    std::optional<ScheduledFrom> scheduled;
    /// Set when the run is a mission.
    std::optional<MissionArm> mission;
    std::function<void(const std::string& runId)> onRunId;
    std::function<void(const std::string& text)> onRejected;
};

/// Reads {workflowMode?, variantCount?, compareBaseline?, attachments? [{name, mimeType?, data (Base64)}]}
/// of "runs.send"; a value of the wrong kind is refused naming it, files larger than
/// MAX_SEND_ATTACHMENT_BYTES together are refused with ATTACHMENTS_TOO_LARGE_TEXT, a `mission`
/// {budgetUsd, name?} whose budget is not above 0 with MISSION_BUDGET_TEXT; unknown keys are ignored.
SendOptions sendOptionsFromJson(const Json& json);

} // namespace zornes::runs
