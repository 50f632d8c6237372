#pragma once
// The registry's constants: the static model catalogue, provider display
// names, the default routing, the runtime role modes, the model families, the
// best model per provider and the two mix rotations. Data only; any thread.

#include "core/gateway/registry/model_info.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zornes::gateway {

inline constexpr std::string_view INHERIT_WORKER = "inherit:worker";

namespace MIX_POLICIES {
inline constexpr std::string_view PREMIUM = "mix:premium";
inline constexpr std::string_view FAST = "mix:fast";
} // namespace MIX_POLICIES

struct ModelFamily {
    std::string id;
    std::string label;
    std::vector<std::string> match;
    std::vector<std::string> priority;
};

/// Display name of a provider id; empty for an unknown id.
std::string_view providerDisplayName(std::string_view provider);
/// Every provider id with its display name, in the registry's order.
const std::vector<std::pair<std::string, std::string>>& PROVIDER_DISPLAY();

/// The default model id (or "inherit:worker") of a role.
std::string_view defaultModeValue(AppMode mode);
/// The runtime mode a role uses when everything is routed to the runtime.
std::string_view kestrivelRoleMode(AppMode mode);

/// The static catalogue in order: with the two conditional Claude 4.6 entries
/// when `withClaude46`, and the ten in-page models at the end.
std::vector<ModelInfo> staticCatalogue(bool withClaude46);
/// The ten in-page ("webllm") models, unfiltered.
std::vector<ModelInfo> localCatalogue();

const std::vector<ModelFamily>& MODEL_FAMILIES();
/// Best model ids of a provider, best first; empty for a provider without a list.
const std::vector<std::string>& bestModelsForProvider(std::string_view provider);
/// The rotation list of a mix policy; any value but "mix:premium" gives the fast list.
const std::vector<std::string>& mixTierPriorities(std::string_view policy);

} // namespace zornes::gateway
