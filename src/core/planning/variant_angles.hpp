#pragma once
// `VariantAngle`: the creative direction of one variant of a fan-out run, the
// deterministic catalogue of angles, the merge of a planner's angles over the
// catalogue, and the exact distinctness pass that swaps in spare catalogue
// angles for repeated mechanics, aesthetics and signature moments. Pure; any thread.

#include "core/foundation/json.hpp"

#include <string>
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

/// The non-empty angle, mechanic, aesthetic, interaction model, signature moment and concept, joined by " · ".
std::string angleSignature(const VariantAngle& angle);

/// Catalogue angles 0 … n−1.
std::vector<VariantAngle> catalogVariantAngles(int n);

/// The spares of a request for n: catalogue entries n … 2n−1.
std::vector<VariantAngle> spareVariantAngles(int n);

/// Each of the n angles takes the model's non-blank text fields (trimmed) over the catalogue's.
std::vector<VariantAngle> mergePlannerAngles(const Json& modelAngles, int n);

/// Angles whose mechanic, aesthetic or signature moment repeats an earlier one
/// (any case) take the next spare whose mechanic is unused.
std::vector<VariantAngle> applyExactDistinctness(std::vector<VariantAngle> angles, int n);

/// The nine fields, empty ones left out.
Json toJson(const VariantAngle& angle);

} // namespace zornes::planning
