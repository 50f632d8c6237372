#include "core/planning/variant_angles.hpp"

#include "core/planning/text_rules.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

namespace zornes::planning {

namespace {

// ── Catalogue lists, in their fixed order ──

constexpr std::array<std::string_view, 17> kPerspectives = {
    "minimalist", "maximalist", "first-person", "top-down", "isometric", "observer",  "researcher", "systems-designer",
    "storyteller", "engineer",  "archivist",    "curator",  "critic",    "tinkerer", "futurist",   "historian",
    "rebel",
};

constexpr std::array<std::string_view, 16> kMechanics = {
    "emergent flocking", "predator-prey loop", "resource decay", "hidden information", "asymmetric goals",
    "time pressure", "memory & forgetting", "mutation & inheritance", "territorial control", "symbiosis",
    "cascading failure", "rhythm & tempo", "feedback amplification", "phase transition", "graceful degradation",
    "attention economy",
};

constexpr std::array<std::string_view, 13> kAudiences = {
    "casual desktop user", "speedrunner", "researcher", "kid (8+)", "designer prototyping", "streamer audience",
    "mobile commuter", "educator", "accessibility-first user", "enterprise reviewer", "first-time visitor",
    "returning power user", "skeptical evaluator",
};

constexpr std::array<std::string_view, 19> kConstraints = {
    "no external assets", "monochrome palette", "< 500 LOC", "no images", "pure CSS visuals", "single color accent",
    "one input only", "no text UI", "reversible state", "fully procedural", "no menus", "gameplay loop ≤ 60s",
    "high-contrast mode", "keyboard-only navigation", "works offline", "no animations", "static-first",
    "voice-driven", "gesture-driven",
};

constexpr std::array<std::string_view, 17> kAesthetics = {
    "glassmorphic depth with parallax tilt",
    "wireframe blueprint with hand-drawn annotations",
    "brutalist editorial grid with oversized type",
    "analog film grain and warm color cast",
    "liquid-mercury chrome with caustic highlights",
    "paper-cutout layered shadow theater",
    "topographic contour lines as the primary visual language",
    "risograph two-color print with halftone dots",
    "neon noir with magenta/cyan rim lighting",
    "origami folded surfaces lit from a single source",
    "data-dashboard chrome with live tickers",
    "iridescent oil-on-water shader",
    "editorial whitespace with a single hero photograph",
    "particle-cloud forming and dissolving the brand mark",
    "stop-motion claymation aesthetic",
    "CRT scanlines and phosphor glow",
    "pencil-on-vellum architectural rendering",
};

constexpr std::array<std::string_view, 15> kInteractionModels = {
    "cursor-as-light-source revealing the scene",
    "scroll choreographs a continuous camera dolly",
    "voice intent triggers scene mutations",
    "hover heat-map fuses adjacent regions",
    "two-finger pinch alters the timeline",
    "gyroscope tilt drives parallax across layers",
    "click-and-drag sculpts the hero element",
    "idle for 3s and the scene self-narrates",
    "every keypress remixes one element",
    "webcam silhouette becomes a navigation cursor",
    "dwell-time adjusts depth-of-field",
    "a single discoverable secret unlocks the deep view",
    "physics-based throw with weight and inertia",
    "breath-rate (via mic) modulates ambient motion",
    "pointer trail leaves a persistent ink stroke",
};

constexpr std::array<std::string_view, 12> kSignatureMoments = {
    "the brand mark assembles itself from drifting fragments on first view",
    "the hero scene exhales and the entire layout rebreathes",
    "a 0.3s match-cut reveals the product inside the user's own answer",
    "the page demolishes itself and rebuilds in the user's palette",
    "a long press makes the camera punch through the foreground",
    "the headline rewrites itself in real time as the user reads it",
    "the cursor leaves a contrail that becomes the navigation",
    "tilt reveals a hidden second layout behind the first",
    "the scene collapses to a single dot and re-blooms as the CTA",
    "a sound pulse from the user's mic reshapes the hero geometry",
    "scroll reveals each section was always there, layered underneath",
    "the brand spells itself out in the user's own typing",
};

template <size_t N>
std::string pick(const std::array<std::string_view, N>& list, int index)
{
    return std::string(list[static_cast<size_t>(index) % N]);
}

VariantAngle catalogAngle(int v)
{
    VariantAngle a;
    a.mechanic = pick(kMechanics, 3 * v);
    a.aesthetic = pick(kAesthetics, 2 * v);
    a.interactionModel = pick(kInteractionModels, 4 * v);
    a.signatureMoment = pick(kSignatureMoments, 5 * v);
    a.perspective = pick(kPerspectives, v);
    a.audience = pick(kAudiences, 5 * v);
    a.constraint = pick(kConstraints, 7 * v);
    a.angle = "Variant " + std::to_string(v + 1) + " — " + a.mechanic;
    a.conceptDetail = "Lean the entire piece on " + a.mechanic + " expressed through " + a.aesthetic + "; " +
                      a.signatureMoment + ".";
    return a;
}

} // namespace

std::string angleSignature(const VariantAngle& a)
{
    std::string signature;
    for (const std::string* part : {&a.angle, &a.mechanic, &a.aesthetic, &a.interactionModel, &a.signatureMoment,
                                    &a.conceptDetail}) {
        if (!part->empty()) {
            signature += (signature.empty() ? "" : " · ") + *part;
        }
    }
    return signature;
}

std::vector<VariantAngle> catalogVariantAngles(int n)
{
    std::vector<VariantAngle> angles;
    for (int v = 0; v < n; ++v) {
        angles.push_back(catalogAngle(v));
    }
    return angles;
}

std::vector<VariantAngle> spareVariantAngles(int n)
{
    std::vector<VariantAngle> spares;
    for (int v = n; v < 2 * n; ++v) {
        spares.push_back(catalogAngle(v));
    }
    return spares;
}

std::vector<VariantAngle> mergePlannerAngles(const Json& modelAngles, int n)
{
    return overlayModelAngles(catalogVariantAngles(n), modelAngles);
}

std::vector<VariantAngle> overlayModelAngles(std::vector<VariantAngle> angles, const Json& modelAngles)
{
    for (size_t v = 0; v < angles.size() && modelAngles.is_array() && v < modelAngles.size(); ++v) {
        const Json& model = modelAngles.at(v);
        if (!model.is_object()) {
            continue;
        }
        for (const auto& [key, field] : VARIANT_ANGLE_FIELDS) {
            auto it = model.find(key);
            if (it != model.end() && it->is_string()) {
                std::string value = jsTrim(it->get<std::string>());
                if (!value.empty()) {
                    angles[v].*field = std::move(value);
                }
            }
        }
    }
    return angles;
}

std::vector<VariantAngle> applyExactDistinctness(std::vector<VariantAngle> angles, int n)
{
    std::vector<VariantAngle> spares = spareVariantAngles(n);
    size_t nextSpare = 0;
    std::set<std::string> mechanics;
    std::set<std::string> aesthetics;
    std::set<std::string> moments;
    auto used = [](const std::set<std::string>& set, const std::string& value) {
        return !value.empty() && set.contains(lowerForMatching(value));
    };
    for (size_t v = 0; v < angles.size(); ++v) {
        VariantAngle& a = angles[v];
        bool collides = used(mechanics, a.mechanic) || used(aesthetics, a.aesthetic) || used(moments, a.signatureMoment);
        if (collides) {
            while (nextSpare < spares.size() && used(mechanics, spares[nextSpare].mechanic)) {
                ++nextSpare;
            }
            if (nextSpare < spares.size()) {
                a = spares[nextSpare++];
                a.angle = "Variant " + std::to_string(v + 1) + " — " + a.mechanic;
            }
        }
        auto add = [](std::set<std::string>& set, const std::string& value) {
            if (!value.empty()) {
                set.insert(lowerForMatching(value));
            }
        };
        add(mechanics, a.mechanic);
        add(aesthetics, a.aesthetic);
        add(moments, a.signatureMoment);
    }
    return angles;
}

Json toJson(const VariantAngle& angle)
{
    Json out = Json::object();
    for (const auto& [key, field] : VARIANT_ANGLE_FIELDS) {
        if (!(angle.*field).empty()) {
            out[key] = angle.*field;
        }
    }
    return out;
}

} // namespace zornes::planning
