#pragma once
// The PDF writer: the HTML writer's document printed by the shell's
// off-screen renderer, on the chosen paper with 10 mm margins. Core thread.

#include "core/foundation/json.hpp"
#include "core/tools/docs/document_section.hpp"
#include "core/tools/docs/document_styles.hpp"
#include "core/tools/docs/generated_document.hpp"
#include "core/tools/docs/html_pdf_renderer.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace zornes::tools {

struct PdfOptions {
    std::string title = "Document";
    /// Reduced to a base name.
    std::string filename = "document.pdf";
    /// "a3", "a4", "a5", "letter", "legal" or "tabloid", in any case.
    std::string pageSize = "a4";
    /// "portrait" or "landscape" (also "p" and "l").
    std::string orientation = "portrait";
};

/// The options of a tool call; missing or non-text fields keep their defaults.
PdfOptions parsePdfOptions(const Json& options);

/// The paper of the options; an unknown size or orientation throws, naming the choices.
PdfPageLayout pageLayout(const PdfOptions& options);

/// The document as PDF. Throws when no renderer is installed or rendering fails.
boost::asio::awaitable<GeneratedDocument> generatePdf(std::vector<DocumentSection> sections, DocumentStyles styles,
                                                      PdfOptions options, const HtmlPdfRendererSlot& renderers);

/// The message of a PDF request made where no renderer is installed.
inline constexpr const char* NO_PDF_RENDERER_MESSAGE =
    "PDF documents cannot be made here: the off-screen renderer of the application window is not available.";

} // namespace zornes::tools
