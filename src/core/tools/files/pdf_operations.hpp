#pragma once
// The PDF tools: a PDF from images (cairo, one page of the image's size per
// image, JPEG embedded as it is), merge and split (qpdf), and text per page
// (poppler). Every PDF read or made is held to the page cap, and what a call
// makes to the output cap. Blocking: run in the document worker only.

#include "core/gateway/tools/tool_executor.hpp"
#include "core/tools/files/file_limits.hpp"
#include "core/tools/files/input_file.hpp"

#include <string>
#include <vector>

namespace zornes::tools {

/// One page range, page indices counted from 0, both ends included.
struct PageRange {
    int64_t start = 0;
    int64_t end = 0;
};

/// "3" (page 3) or "2-5" (pages 2 to 5), counted from 1 as people write them; throws when unreadable.
PageRange parsePageRange(const std::string& text);

gateway::ToolBinary createPdfFromImages(const std::vector<InputFile>& files, const FileLimits& limits);
gateway::ToolBinary mergePdfs(const std::vector<InputFile>& files, const FileLimits& limits);
std::vector<gateway::ToolBinary> splitPdf(const InputFile& file, const std::vector<PageRange>& ranges,
                                          const FileLimits& limits);
/// {pages, full, pageCount}.
Json extractPdfText(const InputFile& file, const FileLimits& limits);

} // namespace zornes::tools
