#pragma once
// The slide-deck writer: an optional title slide, then one slide per section,
// as a PresentationML package (presentation, one master, one blank layout, a
// theme, the slides and their pictures) zipped in memory. Pictures are taken
// only from `data:` URLs or Base64; any other source becomes a text line.
// Blocking work; call it from a worker, not the core thread.

#include "core/tools/docs/document_section.hpp"
#include "core/tools/docs/generated_document.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::tools {

struct PptxRequest {
    std::vector<DocumentSection> sections;
    /// Shown on a first slide when given; the deck's title ("Deck" when missing).
    std::optional<std::string> title;
    /// Reduced to a base name; "deck.pptx" when missing.
    std::optional<std::string> filename;
};

GeneratedDocument generatePptx(const PptxRequest& request);

} // namespace zornes::tools
