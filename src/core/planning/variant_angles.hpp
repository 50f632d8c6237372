#pragma once
// `VariantAngle`: the creative direction of one variant of a fan-out run, the
// deterministic catalogue of angles, the merge of a planner's angles over the
// catalogue, and the exact distinctness pass that swaps in spare catalogue
// angles for repeated mechanics, aesthetics and signature moments. Pure; any thread.

#include "core/foundation/json.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace zornes::planning {

struct VariantAngle {
    /// The headline; the only field always set.
    std::string angle;
    std::string perspective;
    std::string mechanic;
    std::string audience;
    std::string constraint;
    std::string aesthetic;
    std::string interactionModel;
    std::string signatureMoment;
    std::string conceptDetail;

    bool operator==(const VariantAngle&) const = default;
};

/// The nine fields with their JSON keys, the headline first.
inline constexpr std::array<std::pair<const char*, std::string VariantAngle::*>, 9> VARIANT_ANGLE_FIELDS = {{
    {"angle", &VariantAngle::angle},
    {"perspective", &VariantAngle::perspective},
    {"mechanic", &VariantAngle::mechanic},
    {"audience", &VariantAngle::audience},
    {"constraint", &VariantAngle::constraint},
    {"aesthetic", &VariantAngle::aesthetic},
    {"interactionModel", &VariantAngle::interactionModel},
    {"signatureMoment", &VariantAngle::signatureMoment},
    {"conceptDetail", &VariantAngle::conceptDetail},
}};

/// The non-empty angle, mechanic, aesthetic, interaction model, signature moment and concept, joined by " · ".
std::string angleSignature(const VariantAngle& angle);

/// Catalogue angles 0 … n−1.
std::vector<VariantAngle> catalogVariantAngles(int n);

/// The spares of a request for n: catalogue entries n … 2n−1.
std::vector<VariantAngle> spareVariantAngles(int n);

/// Each of the n angles takes the model's non-blank text fields (trimmed) over the catalogue's.
std::vector<VariantAngle> mergePlannerAngles(const Json& modelAngles, int n);

/// Angle i takes the non-blank text fields (trimmed) of the model's object i; other fields stay.
std::vector<VariantAngle> overlayModelAngles(std::vector<VariantAngle> angles, const Json& modelAngles);

/// Angles whose mechanic, aesthetic or signature moment repeats an earlier one
/// (any case) take the next spare whose mechanic is unused.
std::vector<VariantAngle> applyExactDistinctness(std::vector<VariantAngle> angles, int n);

/// The nine fields, empty ones left out.
Json toJson(const VariantAngle& angle);

} // namespace zornes::planning
