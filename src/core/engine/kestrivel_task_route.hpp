#pragma once
// How the engine meets the local runtime: whether a plan or a task uses one
// of its modes, the route planned for a task (class, disposition, the run's
// attachments), the route applied to a gateway call, the pre-flight snapshot
// and its log line, the route record of an artifact, and the runtime seams
// the run driver is given. Core thread only.

#include "core/engine/model_directory.hpp"
#include "core/engine/run_types.hpp"
#include "core/engine/zorne_settings.hpp"
#include "core/gateway/generate/generate_types.hpp"
#include "core/gateway/registry/kestrivel_modes.hpp"
#include "core/runtime/runtime_routing.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zornes::engine {

/// What a run needs of the local runtime; every member may be empty (no runtime installed).
struct EngineRuntime {
    /// The cached mode rows (the built-in rows when nothing was discovered).
    std::function<std::vector<gateway::KestrivelModeRow>()> modeRows;
    /// Rediscovers the modes; throws when it cannot.
    std::function<boost::asio::awaitable<void>(CancelSignal)> refreshModes;
    std::function<std::string()> baseUrl;
    /// The run's media attachments for runtime-routed tasks.
    std::function<gateway::SharedAttachments(const std::string& runId)> runAttachments;
    std::function<void(const std::string& runId)> clearRunAttachments;
};

bool isRuntimeModelSpec(const AgentSpec& spec);
/// An agent spec or a task's model override names a runtime mode.
bool planUsesKestrivel(const Plan& plan);
/// The run's attachments a task sees: none for mergers and tasks kept from the user's prompt.
gateway::SharedAttachments taskKestrivelAttachments(const TaskSpec& task, const gateway::SharedAttachments& runAttachments);
/// The task's route onto the runtime's classes.
runtime::KestrivelRouteDecision planKestrivelTaskRoute(const TaskSpec& task, const AgentSpec& spec,
                                                       const gateway::SharedAttachments& attachments,
                                                       const std::vector<gateway::KestrivelModeRow>& rows);
/// Sends the call to `modelId` (a runtime id keeps its class and disposition) with the attachments.
void applyKestrivelCall(gateway::GenerateOptions& options, const std::string& modelId,
                        const gateway::SharedAttachments& attachments);
/// "[ZorneService] Kestrivel pre-flight: ..." without the prefix.
std::string kestrivelPreflightLine(const runtime::KestrivelRuntimeSnapshot& snapshot, size_t attachments, bool routingOn);
/// Before a run that uses the runtime: refreshes its modes (a failure is ignored), stores the
/// snapshot as the plan's `kestrivel` metadata and logs the pre-flight line. Never throws.
boost::asio::awaitable<void> runKestrivelPreflight(Plan& plan, const EngineRuntime& runtime, bool routingOn,
                                                   size_t attachments, CancelSignal signal, int64_t now);
/// The mode a judge or fitness call without a model id goes to when the role's model is a
/// runtime mode and routing changes it; nothing otherwise.
std::optional<std::string> routedKestrivelCallModel(const ModelDirectory& models, const ZorneSettings& settings,
                                                    const EngineRuntime& runtime, gateway::AppMode mode,
                                                    const std::string& purpose);
/// The text of a failed call, for the step-down ladder.
std::string failureMessage(const std::exception_ptr& failure);
/// A cancellation, told apart from every other failure.
bool isCancellation(const std::exception_ptr& failure);

} // namespace zornes::engine
