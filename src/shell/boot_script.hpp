#pragma once
// The script injected at document start into the top frame of the app's own
// documents: it hands the page its per-launch secret and stored theme
// (`window.__zornesBoot`) and routes `_blank` links with outside addresses to
// the link opener. Any thread.

#include <optional>
#include <string>

namespace zornes::shell {

/// `theme` other than "dark" or "light" is written as null.
std::string build_boot_script(const std::string& secret, const std::optional<std::string>& theme);

} // namespace zornes::shell
