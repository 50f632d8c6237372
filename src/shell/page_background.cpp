#include "shell/page_background.hpp"

namespace zornes::shell {

namespace {
// The intro page's ground and the page's "paper" token (ui/foundation/designTokens.json).
constexpr std::string_view INTRO_GROUND = "#0a0a0f";
constexpr std::string_view PAPER_LIGHT = "#f5f1e8";
constexpr std::string_view PAPER_DARK = "#14110d";
} // namespace

std::string_view page_background(std::string_view label, const std::optional<std::string>& theme)
{
    if (label == "splash")
        return INTRO_GROUND;
    return theme && *theme == "dark" ? PAPER_DARK : PAPER_LIGHT;
}

} // namespace zornes::shell
