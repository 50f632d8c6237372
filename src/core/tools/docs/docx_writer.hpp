#pragma once
// The word-processor writer: the sections as a WordprocessingML package
// (document, styles with Heading1..Heading6, a bullet list definition, the
// title in the core properties), zipped in memory. Blocking work; call it
// from a worker, not the core thread.

#include "core/tools/docs/document_section.hpp"
#include "core/tools/docs/generated_document.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::tools {

struct DocxRequest {
    std::vector<DocumentSection> sections;
    std::optional<std::string> title;
    /// Reduced to a base name; "document.docx" when missing.
    std::optional<std::string> filename;
};

GeneratedDocument generateDocx(const DocxRequest& request);

} // namespace zornes::tools
