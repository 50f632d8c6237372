#pragma once
// What each variant of a fan-out receives: its brief (the task description),
// its role (posture) and its temperature tier. Pure; any thread.

#include "core/planning/variant_angles.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::planning {

/// The angle's labelled trait lines ("Concept: " … "Hard constraint: "), each only when set.
std::vector<std::string> angleTraitLines(const VariantAngle& angle);

/// The brief's last line for the medium: the single-file HTML instruction, else "Return ONLY the artifact body.".
std::string mediumClosingLine(std::string_view medium);

/// The brief of variant i (from 0) of n with its angle, then the request and the medium's closing line.
std::string buildVariantBrief(std::string_view prompt, int i, int n, std::string_view medium, const VariantAngle& angle);

/// None (the model's default) when variance is off or n ≤ 2; else 0.4, 0.7 or 1.0 by thirds of ⌈n/3⌉.
std::optional<double> variantTemperature(int i, int n, bool temperatureVarianceEnabled);

/// What the role choice reads besides the angles.
struct VariantRoleContext {
    bool toolPath = false;
    bool rolePosturesEnabled = true;
    /// The 23 posture names in table order.
    std::vector<std::string> postureNames;
    /// The posture a perspective text names, if any.
    std::function<std::optional<std::string>(std::string_view perspective)> postureForPerspective;
    /// An insight bias's top roles, best first; empty without a bias.
    std::vector<std::string> biasTopRoles;
};

/// The posture order: the bias's top roles that are posture names, then the other names in table order.
std::vector<std::string> postureOrder(const VariantRoleContext& context);

/// "Doer" on the tool path, "Creative Designer" with postures off, else the angle's posture or the order's entry i mod L.
std::string variantRole(int i, const std::vector<VariantAngle>& angles, const VariantRoleContext& context);

} // namespace zornes::planning
