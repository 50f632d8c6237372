#pragma once
// `detectHtmlIntent`: whether a request's deliverable is a single-file HTML
// document or Markdown, by substring phrases. Pure; any thread.

#include <string>
#include <string_view>

namespace zornes::planning {

/// "html" when the lower-cased prompt holds an HTML phrase ("site" fires inside "website"), else "markdown".
std::string detectHtmlIntent(std::string_view prompt);

} // namespace zornes::planning
