#pragma once
// Escaping of model-written text for the markup the writers produce. Pure; any thread.

#include <string>
#include <string_view>

namespace zornes::tools {

/// Text safe as HTML element content and as a quoted attribute value: & < > " ' escaped.
std::string escapeHtml(std::string_view text);

/// Text safe in an XML part: & < > " ' escaped, and the control characters that
/// XML 1.0 forbids (all below U+0020 but tab, line feed and carriage return) dropped.
std::string escapeXml(std::string_view text);

} // namespace zornes::tools
