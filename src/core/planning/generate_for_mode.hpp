#pragma once
// `generateForMode`: the one-call model function of planning, prompt
// enhancement and refinement. It resolves the routing role's model, calls the
// gateway's `generate` when the call is keyed and the built-in fallback
// generation when it is not, and passes the call's error to its caller.
// Core thread.

#include "core/gateway/generate/generate_types.hpp"
#include "core/gateway/registry/model_registry.hpp"
#include "core/planning/angle_planner.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace zornes::planning {

/// What `generateForMode` reaches. The services must outlive every call.
struct GenerateForModeServices {
    gateway::ModelRegistry* registry = nullptr;
    gateway::ModelGateway* gateway = nullptr;
    /// The gateway's built-in fallback generation: one text in, its text out.
    std::function<boost::asio::awaitable<std::string>(std::string text)> fallback;
    /// The runtime route's model id for the role's runtime model and a call shape, asked for a "kestrivel"
    /// model only; it reads the `kestrivelDagRoutingEnabled` setting itself. Empty while no runtime routing
    /// is installed.
    std::function<boost::asio::awaitable<std::optional<std::string>>(std::string modelId, std::string shape)>
        kestrivelRoute;
};

/// Whether a call to this model goes through the gateway with a key.
bool isKeyedCall(gateway::ModelRegistry& registry, const gateway::ModelInfo& model);

/// An output-token cap that follows the model: max(floor, min(the model's output limit, else the ceiling,
/// the ceiling)).
struct OutputCap {
    int64_t floor = 0;
    int64_t ceiling = 0;

    int64_t tokensFor(const gateway::ModelInfo& model) const;
};

/// A model's answer and whether the provider cut it at the output-token limit.
struct ModeAnswer {
    std::string content;
    bool stoppedAtOutputLimit = false;
};

/// `generateForMode` with an output cap, telling whether the answer ran into it; `signal` cancels a gateway call.
boost::asio::awaitable<ModeAnswer> generateForModeAnswer(const GenerateForModeServices& services, std::string prompt,
                                                         std::optional<std::string> system, gateway::AppMode role,
                                                         std::string shape, gateway::CostScope scope,
                                                         std::optional<std::string> modelId,
                                                         std::optional<OutputCap> cap, CancelSignal signal = nullptr);

/// The model's text for the prompt; shape is "text", "planner" or "code". The call is charged to `scope`.
/// `modelId` names the model to ask; unknown or absent, the one routed to `role` is asked.
/// `maxOutputTokens` caps the answer of a gateway call.
boost::asio::awaitable<std::string> generateForMode(const GenerateForModeServices& services, std::string prompt,
                                                    std::optional<std::string> system,
                                                    gateway::AppMode role = gateway::AppMode::CODE_GEN,
                                                    std::string shape = "text", gateway::CostScope scope = {},
                                                    std::optional<std::string> modelId = std::nullopt,
                                                    std::optional<int64_t> maxOutputTokens = std::nullopt);

/// `generateForMode` in the form the angle planner takes: an empty system text is none, an unknown role
/// name routes as "CODE_GEN". Every call is charged to `scope` (a run's planning calls to that run).
GenerateForMode bindGenerateForMode(const GenerateForModeServices& services, gateway::CostScope scope = {});

} // namespace zornes::planning
