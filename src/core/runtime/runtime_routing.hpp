#pragma once
// Routing of run tasks and single calls onto the runtime's classes and
// dispositions, and the step-down ladder that proposes a more available mode
// when the runtime refuses a call. Also the pre-flight snapshot of the modes
// for a run's plan and the route record kept with a runtime artifact. Pure
// decision logic over the mode vocabulary and the given rows; nothing here
// sends a request. Any thread.

#include "core/foundation/json.hpp"
#include "core/gateway/shared_attachments.hpp"
#include "core/gateway/registry/kestrivel_modes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::runtime {

inline constexpr int STEP_DOWN_LIMIT = 2;

struct KestrivelStepDown {
    std::string code;
    std::string from;
    std::string to;
    std::string note;
};

struct KestrivelRouteDecision {
    std::string requestedId;
    std::string modelId;
    /// Empty: no class (the runtime detects it).
    std::string modeClass;
    std::string disposition = "auto";
    bool classInferred = false;
    std::vector<std::string> reasons;
    bool changed = false;
    std::vector<KestrivelStepDown> stepDowns;
};

/// What the engine tells the router about a task.
struct KestrivelTaskShape {
    std::string role;
    std::string outputKind;
    int64_t fanIn = 0;
    bool allowTools = false;
    /// `KestrivelAttachment` records, shared with the run.
    gateway::SharedAttachments attachments;
    bool userPinned = false;
};

/// The runtime's mode rows at a moment, stored with a run's plan.
struct KestrivelRuntimeSnapshot {
    int64_t at = 0;
    std::string baseUrl;
    std::vector<std::string> routable;
    /// {id, why} pairs.
    std::vector<std::pair<std::string, std::string>> unavailable;
    std::vector<std::string> cloudOnly;
};

/// The decision left as the id gives it.
KestrivelRouteDecision defaultKestrivelDecision(std::string_view modelId);
/// Whether the runtime can take (class, disposition) by the class table and the rows.
bool isKestrivelRouteRoutable(std::string_view modeClass, std::string_view disposition,
                              const std::vector<gateway::KestrivelModeRow>& rows);
KestrivelRouteDecision routeKestrivelTask(std::string_view modelId, const KestrivelTaskShape& task,
                                          const std::vector<gateway::KestrivelModeRow>& rows);
/// `shape`: "judge", "code", "embed", anything else is a text call.
KestrivelRouteDecision routeKestrivelCall(std::string_view modelId, std::string_view shape,
                                          const std::vector<gateway::KestrivelModeRow>& rows, bool judgeFusion = false);
/// The longest runtime error code contained in the message, or nothing.
std::optional<std::string> kestrivelErrorCodeIn(std::string_view message);
/// The next, more available decision for the refusal, or nothing.
std::optional<KestrivelRouteDecision> stepDownKestrivelRoute(const KestrivelRouteDecision& decision,
                                                             std::string_view errorMessage, int limit = STEP_DOWN_LIMIT);

KestrivelRuntimeSnapshot snapshotKestrivelModes(const std::vector<gateway::KestrivelModeRow>& rows,
                                                const std::string& baseUrl, int64_t at);
Json toJson(const KestrivelRuntimeSnapshot& snapshot);
Json toJson(const KestrivelRouteDecision& decision);
/// The route record of an artifact: the decision plus what the answer's
/// `kestrivel` metadata and resolved model tell.
Json buildKestrivelRouteRecord(const KestrivelRouteDecision& decision, const Json& answerMeta,
                               const std::optional<std::string>& resolvedModelId);

} // namespace zornes::runtime
