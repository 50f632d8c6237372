#include "core/planning/html_intent.hpp"

#include "core/planning/text_rules.hpp"

#include <array>

namespace zornes::planning {

namespace {

constexpr std::array<std::string_view, 25> kHtmlPhrases = {
    "html", "single file html", "single-file html", "web app", "webapp", "web page", "webpage", "website",
    "landing page", "site", "game", "simulator", "simulation", "demo", "visualizer", "visualiser", "canvas",
    "three.js", "threejs", "webgl", "p5.js", "p5js", "svg animation", "css animation", "interactive ",
};

} // namespace

std::string detectHtmlIntent(std::string_view prompt)
{
    std::string folded = lowerForMatching(prompt);
    for (std::string_view phrase : kHtmlPhrases) {
        if (folded.find(phrase) != std::string::npos) {
            return "html";
        }
    }
    return "markdown";
}

} // namespace zornes::planning
