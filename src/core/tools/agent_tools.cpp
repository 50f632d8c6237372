#include "core/tools/agent_tools.hpp"

#include "core/tools/code/code_tools.hpp"
#include "core/tools/docs/document_tools.hpp"
#include "core/tools/files/file_tools.hpp"
#include "core/tools/tool_declarations.hpp"
#include "core/tools/web/web_tools.hpp"

namespace zornes::tools {

namespace {
constexpr std::size_t TOOL_THREADS = 2;
}

AgentTools::AgentTools(boost::asio::any_io_executor executor, std::filesystem::path filesFolder,
                       code::CodeRuntimes& codeRuntimes, web::WebRetrievalService& web,
                       const HtmlPdfRendererSlot& pdfRenderer, Sources sources)
    : m_pool(TOOL_THREADS), m_documents(std::move(executor)), m_files(std::move(filesFolder))
{
    addDocumentTools(m_executor.operations(), DocumentToolDeps{m_pool, pdfRenderer});
    addWebTools(m_executor.operations(), web, std::move(sources));
    addFileTools(m_executor.operations(), m_pool, m_documents);
    code::addCodeTools(m_executor.operations(), codeRuntimes);
}

engine::AgentRunnerExtensions AgentTools::runnerExtensions() const
{
    engine::AgentRunnerExtensions extensions;
    extensions.activeTools = [] { return getActiveTools(); };
    extensions.storeFile = [files = m_files, pool = &m_pool](gateway::GeneratedFile file) {
        return storeOnWorker(*pool, files, std::move(file));
    };
    return extensions;
}

} // namespace zornes::tools
