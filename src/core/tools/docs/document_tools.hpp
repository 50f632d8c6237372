#pragma once
// The document tools of the agent tool table: `document_generate` (PDF, HTML
// or Markdown), `csv_generate`, `xlsx_generate`, `docx_generate` and
// `pptx_generate`. Files come back as tool binaries (their bytes never reach
// the model), texts as values. Zipping and workbook writing run on the worker
// pool; PDF printing goes to the shell's renderer. Core thread only.

#include "core/foundation/worker_pool.hpp"
#include "core/tools/docs/html_pdf_renderer.hpp"
#include "core/tools/tool_operation.hpp"

namespace zornes::tools {

struct DocumentToolDeps {
    core::WorkerPool& workers;
    /// Read at each PDF request, so a renderer installed later is used.
    const HtmlPdfRendererSlot& pdfRenderer;
};

/// Adds the five document tools to `operations`. `deps` must outlive the table.
void addDocumentTools(ToolOperations& operations, DocumentToolDeps deps);

} // namespace zornes::tools
