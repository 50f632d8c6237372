#pragma once
// The colour a window's web view paints before its page does: the intro's
// dark ground for the splash, else the page's paper in its theme, so that no
// window flashes white while its page loads. Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace zornes::shell {

/// "#rrggbb" for the window `label` with the stored `theme` ("dark", "light" or none).
std::string_view page_background(std::string_view label, const std::optional<std::string>& theme);

} // namespace zornes::shell
