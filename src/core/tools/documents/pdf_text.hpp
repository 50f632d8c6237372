#pragma once
// The text of a PDF as web reading takes it: the first pages only, each
// page's text items joined by single spaces, pages joined by a blank line.
// Read with poppler, in the document worker only. Blocking.

#include <string>
#include <string_view>

namespace zornes::tools::documents {

/// PDF pages read of a fetched document.
inline constexpr int PDF_PAGE_LIMIT = 20;

/// The trimmed text of the first `maxPages` pages; throws std::runtime_error when the PDF cannot be read.
std::string pdfText(std::string_view bytes, int maxPages = PDF_PAGE_LIMIT);

} // namespace zornes::tools::documents
