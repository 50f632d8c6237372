#pragma once
// The agent tools as the core services hold them: the worker pool their heavy
// work runs on, the document workers of the file tools, the executor with
// every tool group's operations, the store of produced files, and what the
// agent runner needs to offer tools and list their files. Built on the
// starting thread; used on the core thread.

#include "core/engine/agent_runner.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/tools/agent_tool_executor.hpp"
#include "core/tools/code/code_runtimes.hpp"
#include "core/tools/docs/html_pdf_renderer.hpp"
#include "core/tools/documents/document_workers.hpp"
#include "core/tools/generated_file_store.hpp"
#include "core/tools/web/web_retrieval_service.hpp"

namespace zornes::tools {

class AgentTools {
public:
    /// Produced files are kept in `filesFolder`; code runs go to `codeRuntimes`, web reading to
    /// `web` and PDF documents to the renderer in `pdfRenderer`, all of which outlive this.
    AgentTools(boost::asio::any_io_executor executor, std::filesystem::path filesFolder, code::CodeRuntimes& codeRuntimes,
               web::WebRetrievalService& web, const HtmlPdfRendererSlot& pdfRenderer, Sources sources);

    AgentToolExecutor& executor() { return m_executor; }
    /// The active declarations for tasks that allow tools, and the store of their files.
    engine::AgentRunnerExtensions runnerExtensions() const;

private:
    /// Runs the file tools and writes produced files; handing it work changes no state of the tools.
    mutable core::WorkerPool m_pool;
    /// Where the file tools parse images, PDFs and OCR input.
    documents::DocumentWorkers m_documents;
    AgentToolExecutor m_executor;
    GeneratedFileStore m_files;
};

} // namespace zornes::tools
