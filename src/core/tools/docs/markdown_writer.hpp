#pragma once
// The Markdown writer of generated documents. Pure; any thread.

#include "core/tools/docs/document_section.hpp"

#include <string>
#include <vector>

namespace zornes::tools {

/// The sections as Markdown, separated by blank lines. A section that renders
/// nothing (an unknown type, a table without headers or rows) leaves no entry.
std::string generateMarkdown(const std::vector<DocumentSection>& sections);

} // namespace zornes::tools
