#pragma once
// The HTML writer of generated documents: one complete page with its own
// style sheet, every model-written text and attribute escaped. The PDF writer
// prints this same page. Pure; any thread.

#include "core/tools/docs/document_section.hpp"
#include "core/tools/docs/document_styles.hpp"

#include <string>
#include <vector>

namespace zornes::tools {

/// The document page: the sections, one per line, inside `<main class="document">`.
std::string generateHtml(const std::vector<DocumentSection>& sections, const DocumentStyles& styles,
                         const std::string& title = "Document");

} // namespace zornes::tools
