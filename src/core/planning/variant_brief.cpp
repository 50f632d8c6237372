#include "core/planning/variant_brief.hpp"

#include "core/planning/text_rules.hpp"

#include <algorithm>

namespace zornes::planning {

std::vector<std::string> angleTraitLines(const VariantAngle& a)
{
    const std::pair<const char*, const std::string*> traits[] = {
        {"Concept: ", &a.conceptDetail},         {"Perspective: ", &a.perspective},
        {"Dominant mechanic: ", &a.mechanic},    {"Aesthetic direction: ", &a.aesthetic},
        {"Interaction model: ", &a.interactionModel}, {"Signature moment: ", &a.signatureMoment},
        {"Audience: ", &a.audience},             {"Hard constraint: ", &a.constraint},
    };
    std::vector<std::string> lines;
    for (const auto& [label, value] : traits) {
        if (!value->empty()) {
            lines.push_back(label + *value);
        }
    }
    return lines;
}

std::string mediumClosingLine(std::string_view medium)
{
    return medium == "html" ? "Return ONLY the artifact body as a complete single-file HTML document — start "
                              "with <!DOCTYPE html>."
                            : "Return ONLY the artifact body.";
}

std::string buildVariantBrief(std::string_view prompt, int i, int n, std::string_view medium, const VariantAngle& a)
{
    std::vector<std::string> lines = {"VARIANT " + std::to_string(i + 1) + " OF " + std::to_string(n) + " — " + a.angle,
                                      "", "── CREATIVE BRIEF FOR THIS VARIANT ──"};
    std::vector<std::string> traits = angleTraitLines(a);
    lines.insert(lines.end(), traits.begin(), traits.end());
    lines.insert(lines.end(),
                 {"", "This variant MUST clearly differ from the other " + std::to_string(n - 1) +
                          " variants. Lean into the dominant mechanic, commit fully to the aesthetic direction, make "
                          "the signature moment unmistakable, and respect the hard constraint. Do NOT produce a "
                          "generic interpretation of the user request — produce THIS specific creative direction.",
                  "", "USER REQUEST:", std::string(prompt), "", mediumClosingLine(medium)});
    return joinLines(lines);
}

std::optional<double> variantTemperature(int i, int n, bool temperatureVarianceEnabled)
{
    if (!temperatureVarianceEnabled || n <= 2) {
        return std::nullopt;
    }
    int third = (n + 2) / 3;
    return i < third ? 0.4 : i < 2 * third ? 0.7 : 1.0;
}

std::vector<std::string> postureOrder(const VariantRoleContext& context)
{
    const std::vector<std::string>& names = context.postureNames;
    std::vector<std::string> order;
    for (const std::string& role : context.biasTopRoles) {
        if (std::find(names.begin(), names.end(), role) != names.end() &&
            std::find(order.begin(), order.end(), role) == order.end()) {
            order.push_back(role);
        }
    }
    for (const std::string& name : names) {
        if (std::find(order.begin(), order.end(), name) == order.end()) {
            order.push_back(name);
        }
    }
    return order;
}

std::string variantRole(int i, const std::vector<VariantAngle>& angles, const VariantRoleContext& context)
{
    if (context.toolPath) {
        return "Doer";
    }
    if (!context.rolePosturesEnabled) {
        return "Creative Designer";
    }
    if (!angles.empty() && context.postureForPerspective) {
        const VariantAngle& angle = static_cast<size_t>(i) < angles.size() ? angles[static_cast<size_t>(i)] : angles[0];
        if (auto posture = context.postureForPerspective(angle.perspective)) {
            return *posture;
        }
    }
    std::vector<std::string> order = postureOrder(context);
    if (order.empty()) {
        return "Creative Designer";
    }
    return order[static_cast<size_t>(i) % order.size()];
}

} // namespace zornes::planning
